/*
 * Turns scenario script text into a program of blocks, a label table and error lines, on top of
 * the CScriptParser tokenizer. The base class scans the text and calls the On* hooks here. Those
 * hooks append blocks to builder_, and if/loop tags push entries onto ifStack_ and loopStack_.
 * Those entries hold handles of blocks whose jump targets are patched by SetTarget once the
 * closing tag, or the end of the file, is known. Labels collect in pendingLabels_ and enter
 * labels_ when Parse ends or results are taken. Directives change which line commands are
 * recognised and which script text ParseNested inserts at blank lines, line heads and line ends.
 * The expected order is SetSource, then Parse, then taking the results.
 */
#include "script/quenlow_parser.h"

#include <cstring>
#include <string_view>

#include "foundation/numbers.h"
#include "foundation/pack_file.h"
#include "foundation/strings.h"
#include "script/script_log.h"

namespace quenlow {

using namespace std::string_view_literals;

namespace {

// The message texts are passed through ScriptMessage with encoding_ before use.
const char* const kNoTagTable =
    "スクリプト内にラインタグを見つけましたが、タグ設定ファイルが見つからないため、無視されます。";
const char* const kNoTagSetting =
    "スクリプト内にラインタグを見つけましたが、タグ設定ファイルに該当のタグの設定が見つからないか、不足しているため、無視されます。";
const char* const kElseifWithoutIf = "elseif に対応する if が見つかりません。";
const char* const kElseifAfterElse = "else の次に elseif がきています。";
const char* const kElseWithoutIf = "else に対応する if が見つかりません。";
const char* const kElseAfterElse = "else の次に else がきています。";
const char* const kEndIfWithoutIf = "/if に対応する if が見つかりません。";
const char* const kEndLoopWithoutLoop = "/loop に対応する loop が見つかりません。";
const char* const kIfNotClosed = "if に対応する /if が見つかりません。";
const char* const kLoopNotClosed = "loop に対応する /loop が見つかりません。";
const char* const kTagNotClosed = "タグに閉じる ] がありません。このタグとそれより後のテキストは読み込まれません。";
const char* const kBadScpMode = "&scpsupport modeパラメータが不正です。";
const char* const kUnknownDirective1 = "未知のプリプロセッサ ";
const char* const kUnknownDirective2 = " が見つかりました。無視されます。";

// sizeof minus one gives the closer's six bytes, without the terminator.
const char kLuaEnd[] = "[/lua]";

// kGotoIndexParam with its length (a constant pointer: set before any code runs).
const std::string_view kIndexKey = kGotoIndexParam;

// 64 MiB; a larger or negative size is refused before any buffer is made.
constexpr std::int64_t kMaxLineTagTableBytes = 64 * 1024 * 1024;

}  // namespace

CQuenlowParser::CQuenlowParser(std::shared_ptr<const CIni> lineTags) : lineTags_(std::move(lineTags)) {
    AddCharCommand('@');
    AddLineCommandChar('*');
    AddTagOpener('[', ']');
    AddLineCommentStarter("//");
    AddLineCommentStarter(";");
    AddBlockComment("/*", "*/");
}

// The encoding is set before Parse reads the text. strncmp stops at the terminator, so a text
// shorter than three bytes simply does not match the mark.
std::shared_ptr<CIni> CQuenlowParser::MakeLineTagTable(const std::string& text, int mode) {
    auto table = std::make_shared<CIni>();
    table->SetEncoding(mode);
    const char* start = text.c_str();
    if (std::strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    table->Parse(start);
    return table;
}

std::shared_ptr<CIni> CQuenlowParser::LoadLineTagTable(const char* name) {
    CPackFile file;
    // A nonzero result from Open is taken as failure.
    if (file.Open(name)) return nullptr;
    // The table is small; a size beyond any table is refused.
    const std::int64_t size = file.GetSize();
    if (size < 0 || size > kMaxLineTagTableBytes) {
        ScriptLog(1, "%s: ラインタグ設定ファイルが大きすぎます (%lld バイト)", name, static_cast<long long>(size));
        return nullptr;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::int64_t got = 0;
    // Read may deliver less than asked, so it loops; a zero or negative return stops it, and the
    // text is cut to the bytes actually read rather than left padded with zeros.
    while (got < size) {
        const std::int32_t n = file.Read(text.data() + got, static_cast<std::uint32_t>(size - got));
        if (n <= 0) break;
        got += n;
    }
    text.resize(static_cast<std::size_t>(got));
    return MakeLineTagTable(text, file.GetEncoding());
}

void CQuenlowParser::SetSource(const char* text) {
    // The mark is removed before the base class sees the text, so its first character is the
    // script's own.
    if (text && std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    CScriptParser::SetSource(text);
    // With null text nothing is reserved.
    if (!text) return;
    const std::size_t length = std::strlen(text);
    // Room for the program at once: it takes about a third of the text's
    // bytes, and room never written costs no memory.
    builder_.Reserve(length / 2 + 4096);
    // Buckets for the labels at once (a line starting "*" and a name), so the
    // table does not grow again and again; a few more or fewer do no harm.
    std::size_t labels = 0;
    const char* const end = text + length;
    // Counts each '*' at the text's start or right after '\n' that has a following character other
    // than a line end: "*a\n*\n" counts 1.
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '*', static_cast<std::size_t>(end - p))));
         ++p) {
        if ((p == text || p[-1] == '\n') && p + 1 < end && p[1] != '\n' && p[1] != '\r') ++labels;
    }
    // Pending labels are counted as well, because EnterLabels moves them all into labels_.
    labels_.reserve(labels_.size() + pendingLabels_.size() + labels);
    pendingLabels_.reserve(pendingLabels_.size() + labels);
}

void CQuenlowParser::EnterLabels() {
    // In the order met: a label given twice keeps its last place.
    for (auto& [name, index] : pendingLabels_) labels_[std::move(name)] = index;
    pendingLabels_.clear();
}

void CQuenlowParser::Parse() {
    CScriptParser::Parse();
    // ParseNested calls the base Parse directly, so only the outermost parse closes open
    // constructs.
    if (!nested_) CloseOpenConstructs();
    EnterLabels();
}

void CQuenlowParser::AddError(const std::string& message) { AddErrorAt(BlockLine(), message); }

// A line of 12 gives "(12): " followed by the message.
void CQuenlowParser::AddErrorAt(std::int32_t line, const std::string& message) {
    errors_.push_back("(" + IntToString(line) + "): " + message);
}

void CQuenlowParser::LogErrors(const std::string& fileName) const {
    for (const std::string& error : errors_) ScriptLog(1, "%s%s", fileName.c_str(), error.c_str());
}

std::size_t CQuenlowParser::AppendJumping(const std::string& name, std::int32_t line, const ParamMap& params) {
    // The target is written later under the goto index parameter key.
    return builder_.AppendWithTarget(name, line, params, kIndexKey);
}

void CQuenlowParser::CloseOpenConstructs() {
    // An if or loop that a file leaves open would otherwise jump to block 0
    // when its condition is false; the end of the file is the only sound target.
    const std::int32_t end = NextIndex();
    for (const OpenIf& open : ifStack_) {
        AddErrorAt(open.line, ScriptMessage(kIfNotClosed, encoding_));
        if (open.pending) SetTarget(open.pendingHandle, end);
        for (std::size_t jump : open.endJumps) SetTarget(jump, end);
    }
    for (const OpenLoop& loop : loopStack_) {
        AddErrorAt(loop.line, ScriptMessage(kLoopNotClosed, encoding_));
        SetTarget(loop.handle, end);
    }
    ifStack_.clear();
    loopStack_.clear();
}

void CQuenlowParser::OnCharCommand(unsigned char c) {
    // A one-byte name with no terminator, given to the string_view by its length.
    const char name[1] = {static_cast<char>(c)};
    builder_.Append(std::string_view(name, 1), BlockLine(), noParams_);
}

void CQuenlowParser::ParseText() {
    // OnText looks back at these raw bytes to tell an escaped space from a plain one.
    textRunStart_ = cursor_;
    CScriptParser::ParseText();
}

void CQuenlowParser::OnText(const std::string& text) {
    std::size_t k = 0;
    while (k < text.size() && text[k] == ' ') ++k;
    if (k > 0 && textRunStart_) {
        // An escaped space ends the stripping: it and what follows stay.
        const char* p = textRunStart_;
        std::size_t passed = 0;
        while (p < cursor_ && *p == ' ') {
            ++p;
            ++passed;
        }
        // Two raw spaces followed by the escape byte and a space set k to 2, so only the two raw
        // spaces are stripped.
        if (p < cursor_ && static_cast<unsigned char>(*p) == EscapeByte() && p[1] == ' ') k = passed;
    }
    // Text made only of stripped spaces produces no block.
    if (k > 0 && k == text.size()) return;
    builder_.Append("print"sv, BlockLine(), "data"sv, std::string_view(text).substr(k));
}

void CQuenlowParser::ParseNested(const std::string& text) {
    // This flag is what stops inserted text from inserting again.
    if (nested_) return;
    // A directive in the inserted text may replace the very insert being
    // parsed: parse a copy.
    const std::string copy = text;
    const char* savedCursor = cursor_;
    const std::int32_t savedLine = line_;
    const std::int32_t savedAtLineStart = atLineStart_;
    const char* savedRunStart = textRunStart_;
    // line_ is not reset, so blocks of the inserted text carry the current line; every saved field
    // is restored afterwards.
    cursor_ = copy.c_str();
    atLineStart_ = 1;
    nested_ = true;
    CScriptParser::Parse();
    nested_ = false;
    cursor_ = savedCursor;
    line_ = savedLine;
    atLineStart_ = savedAtLineStart;
    textRunStart_ = savedRunStart;
}

void CQuenlowParser::OnTextLineBegin() {
    if (!lineHeadInsert_.empty()) ParseNested(lineHeadInsert_);
}

void CQuenlowParser::OnTextLineEnd(const std::string& lastChar) {
    // The entry for the line's last character is tried first, then the one registered without a
    // character; the line-end insert always follows it.
    auto it = lineEndCommands_.find(lastChar);
    if (it == lineEndCommands_.end()) it = lineEndCommands_.find(std::string());
    if (it != lineEndCommands_.end()) ParseNested(it->second);
    if (!lineEndInsert_.empty()) ParseNested(lineEndInsert_);
}

void CQuenlowParser::OnBlankLine() {
    if (!blankLineInsert_.empty()) ParseNested(blankLineInsert_);
}

void CQuenlowParser::OnLineCommand(unsigned char first, const std::string& name, std::vector<std::string>& arguments) {
    if (first == '*') {
        // The label points at the next block's index and waits in pendingLabels_ until
        // EnterLabels.
        pendingLabels_.emplace_back(name, NextIndex());
        return;
    }
    // A line tag: the line is the one the command stands on.
    tagLine_ = commandLine_;
    ParamMap params;
    bool ok = true;
    // Without arguments no table is needed, and the tag is issued with empty parameters.
    if (!arguments.empty() && !lineTags_) {
        AddError(ScriptMessage(kNoTagTable, encoding_));
        ok = false;
    }
    if (ok) params.reserve(arguments.size());
    for (std::size_t i = 0; ok && i < arguments.size(); ++i) {
        // Section name, key "0", "1" and so on name the parameters: with 0=text in the section,
        // argument "hi" becomes params["text"] = "hi". A missing key drops the whole line tag.
        const std::string key = lineTags_->GetString(name, IntToString(static_cast<std::int32_t>(i)));
        if (key.empty()) {
            AddError(ScriptMessage(kNoTagSetting, encoding_));
            ok = false;
            break;
        }
        params[key] = std::move(arguments[i]);
    }
    // Issued as a bracket tag, so if, loop, lua and '&' names from line tags take the same paths.
    if (ok) OnTag('[', ']', name, params);
    // Reset so that later blocks use line_ again.
    tagLine_ = 0;
}

void CQuenlowParser::CaptureLua(ParamMap& params) {
    const char* start = cursor_;
    while (*cursor_ != '\0' && !StartsWith(cursor_, kLuaEnd)) ConsumeChar();
    if (*cursor_ == '\0') return;  // no end: the rest of the text is gone
    params["script"].assign(start, cursor_);
    for (std::size_t i = 0; i < sizeof(kLuaEnd) - 1; ++i) ConsumeByte();
}

void CQuenlowParser::NoteWordsFromLaterLines() {
    // A line tag (tagLine_ set) is no bracket tag: the tokenizer's note is
    // of another tag.
    if (tagLine_ == 0 && !nested_ && tagWordLine_ > tagOpenLine_)
        wordsFromLaterLines_.push_back(WordsFromLaterLines{NextIndex(), tagOpenLine_});
}

void CQuenlowParser::OnUnclosedTag(unsigned char opener, const std::string& name) {
    // The file ended inside the tag: it and everything after its opener are
    // gone, at the line of the opener. (Inserted text is not the file's.)
    if (nested_) return;
    // The report reads as the opener, the tag name, a space, then the message.
    AddErrorAt(tagOpenLine_, std::string(1, static_cast<char>(opener)) + name + " " +
                                 ScriptMessage(kTagNotClosed, encoding_));
}

void CQuenlowParser::OnTag(unsigned char opener, unsigned char closer, const std::string& name, ParamMap& params) {
    // Names starting with '&' are directives; they build no block.
    if (!name.empty() && name[0] == '&') {
        OnDirective(name, params);
        return;
    }
    // Only if, elseif, else, /if, loop, /loop and lua build anything special;
    // other tags skip the comparisons.
    const char first = name.empty() ? '\0' : name[0];
    // Every special name has at most six characters ("elseif") and begins with i, e, / or l. A
    // name like "image" passes this filter and then falls through every comparison to the ordinary
    // path.
    const bool special = name.size() <= 6 && (first == 'i' || first == 'e' || first == '/' || first == 'l');
    if (!special) {
        // an ordinary tag: a block of its own below
    } else if (name == "if"sv) {
        NoteWordsFromLaterLines();
        const std::int32_t line = BlockLine();
        // The if block's handle waits for its false-branch target.
        ifStack_.push_back(OpenIf{true, AppendJumping(name, line, params), line, {}});
        return;
    } else if (name == "elseif"sv) {
        if (ifStack_.empty()) {
            AddError(ScriptMessage(kElseifWithoutIf, encoding_));
            return;
        }
        OpenIf& open = ifStack_.back();
        if (!open.pending) {
            AddError(ScriptMessage(kElseifAfterElse, encoding_));
            return;
        }
        // With the if at 0 and its body at 1, elseif adds a hidden goto at 2 (aimed later at /if),
        // points the if's false branch to 3, and appends itself at 3.
        open.endJumps.push_back(AppendJumping(kGotoTagName, 0, noParams_));
        SetTarget(open.pendingHandle, NextIndex());
        NoteWordsFromLaterLines();
        open.pendingHandle = AppendJumping(name, BlockLine(), params);
        return;
    } else if (name == "else"sv) {
        if (ifStack_.empty()) {
            AddError(ScriptMessage(kElseWithoutIf, encoding_));
            return;
        }
        OpenIf& open = ifStack_.back();
        if (!open.pending) {
            AddError(ScriptMessage(kElseAfterElse, encoding_));
            return;
        }
        // As with elseif, the hidden goto ends the previous branch; the false target becomes the
        // else body that starts right after it.
        open.endJumps.push_back(AppendJumping(kGotoTagName, 0, noParams_));
        SetTarget(open.pendingHandle, NextIndex());
        open.pending = false;
        return;
    } else if (name == "/if"sv) {
        if (ifStack_.empty()) {
            AddError(ScriptMessage(kEndIfWithoutIf, encoding_));
            return;
        }
        const OpenIf& open = ifStack_.back();
        const std::int32_t end = NextIndex();
        // Without an else, the last condition's false branch and every hidden goto jump past /if.
        if (open.pending) SetTarget(open.pendingHandle, end);
        for (std::size_t jump : open.endJumps) SetTarget(jump, end);
        ifStack_.pop_back();
        return;
    } else if (name == "loop"sv) {
        NoteWordsFromLaterLines();
        // The index is taken before appending, so it is the loop block's own index.
        const std::int32_t index = NextIndex(), line = BlockLine();
        loopStack_.push_back(OpenLoop{index, AppendJumping(name, line, params), line});
        return;
    } else if (name == "/loop"sv) {
        if (loopStack_.empty()) {
            AddError(ScriptMessage(kEndLoopWithoutLoop, encoding_));
            return;
        }
        const OpenLoop& loop = loopStack_.back();
        // With the loop at 5 and its body at 6 and 7, this goto at 8 returns to 5, and the loop's
        // exit target becomes 9.
        builder_.Append(kGotoTagName, 0, kIndexKey, IntToString(loop.index));
        SetTarget(loop.handle, NextIndex());
        loopStack_.pop_back();
        return;
    } else if (name == "lua"sv) {
        CaptureLua(params);
        NoteWordsFromLaterLines();
        builder_.Append(name, line_, params);
        return;
    }
    NoteWordsFromLaterLines();
    builder_.Append(name, BlockLine(), params);
}

void CQuenlowParser::OnDirective(const std::string& name, ParamMap& params) {
    // Gives a pointer to the parameter's value, or null when the key is absent.
    auto param = [&params](const char* key) -> const std::string* {
        auto it = params.find(key);
        return it == params.end() ? nullptr : &it->second;
    };
    if (name == "&linetag") {
        const std::string* allowText = param("allow");
        const std::int32_t allow = allowText ? Atoi32(*allowText) : 0;
        const std::string* prefix = param("prefix");
        // Here the '*' character and any earlier ones stay. For example, allow=1 prefix="#" makes
        // both '#' and '*' line-command characters, with letter commands off.
        if (allow != 0 && prefix && !prefix->empty()) {
            AddLineCommandChar(static_cast<unsigned char>((*prefix)[0]));
            SetLetterLineCommands(false);
        } else {
            // Any other case resets to '*' alone, and letter line commands follow allow.
            ClearLineCommandChars();
            AddLineCommandChar('*');
            SetLetterLineCommands(allow != 0);
        }
    } else if (name == "&scpsupport") {
        const std::string* mode = param("mode");
        // Both "init" and a directive without parameters drop every line-end command.
        if (params.empty() || (mode && *mode == "init")) {
            lineEndCommands_.clear();
        } else if (mode && (*mode == "add" || *mode == "addsp")) {
            const std::string* command = param("command");
            std::string text;
            // Mode "addsp" is handled exactly as "add". With char="." and command="l", the entry
            // for "." gains "[l]"; a command starting with '@' adds just "@".
            if (command && !command->empty() && (*command)[0] == '@')
                text = "@";
            else
                text = "[" + (command ? *command : std::string()) + "]";
            const std::string* ch = param("char");
            lineEndCommands_[ch ? *ch : std::string()] += text;
        } else {
            AddError(ScriptMessage(kBadScpMode, encoding_));
        }
    } else if (name == "&autoinsert") {
        const std::string* target = param("target");
        const std::string* command = param("command");
        const std::string text = command ? *command : std::string();
        // Without a target nothing changes; an unknown target is ignored, and an empty command
        // clears that insert.
        if (!target) return;
        if (*target == "blankline")
            blankLineInsert_ = text;
        else if (*target == "linehead")
            lineHeadInsert_ = text;
        else if (*target == "lineend")
            lineEndInsert_ = text;
    } else {
        // An unknown directive is reported and otherwise ignored.
        AddError(ScriptMessage(kUnknownDirective1, encoding_) + name + ScriptMessage(kUnknownDirective2, encoding_));
    }
}

}  // namespace quenlow
