#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ini.h"
#include "script/script_block.h"
#include "script/script_parser.h"
#include "script/script_program.h"

namespace quenlow {

// Builds the program of one scenario script: the blocks the interpreter runs,
// the labels (name to block index) and the problems met (one line each,
// "(line): message"). Compiles if/elseif/else//if and loop//loop into
// condition blocks and hidden jump blocks, captures inline Lua as text,
// expands line tags through the line-tag table and obeys the directives
// "&linetag", "&scpsupport" and "&autoinsert".
class CQuenlowParser : public CScriptParser {
public:
    using LabelMap = std::unordered_map<std::string, std::int32_t>;

    // lineTags: the table of `tag.ini` (one section per line tag, keys "0",
    // "1", ... naming its positional parameters), or null when the game has
    // none. LoadLineTagTable reads it.
    explicit CQuenlowParser(std::shared_ptr<const CIni> lineTags = nullptr);

    // Reads "tag.ini" (or the name given) through the pack layer, a loose file
    // or a pack entry, in the process-wide text-encoding mode; a UTF-8
    // byte-order mark is skipped. Null when it does not open.
    static std::shared_ptr<CIni> LoadLineTagTable(const char* name = "tag.ini");
    // The table from INI text in the mode given (byte-order mark skipped).
    static std::shared_ptr<CIni> MakeLineTagTable(const std::string& text, int mode);
    ~CQuenlowParser() override = default;

    // Skips a UTF-8 byte-order mark at the start of the text.
    void SetSource(const char* text) override;
    // Parses the text; at its end, an if or loop left open is reported and
    // its pending jumps go to the end of the file.
    void Parse() override;

    // The blocks built so far.
    const CScriptProgram& GetBlocks() const { return builder_.Program(); }
    LabelMap& GetLabels() {
        EnterLabels();
        return labels_;
    }
    const std::vector<std::string>& GetErrors() const { return errors_; }
    // A tag given words alone (positional parameters) from a line after the
    // one its '[' stands on, as a tag whose ']' is missing takes the lines
    // that follow: the index of its block and the line of its '['. Tags of
    // inserted text are not noted.
    struct WordsFromLaterLines {
        std::int32_t index;
        std::int32_t openLine;
    };
    const std::vector<WordsFromLaterLines>& GetWordsFromLaterLines() const { return wordsFromLaterLines_; }
    // The blocks built; the parser starts a new program.
    CScriptProgram TakeProgram() { return builder_.Take(); }
    // The same as block objects.
    std::vector<CScriptBlock> TakeBlocks() { return TakeProgram().ToVector(); }
    LabelMap TakeLabels() {
        EnterLabels();
        return std::move(labels_);
    }

    // Appends "(" + current line + "): " + message to the errors.
    void AddError(const std::string& message);
    // Logs every error line at level 1 behind the file name.
    void LogErrors(const std::string& fileName) const;

protected:
    void OnCharCommand(unsigned char c) override;
    void OnLineCommand(unsigned char first, const std::string& name, std::vector<std::string>& arguments) override;
    void OnTag(unsigned char opener, unsigned char closer, const std::string& name, ParamMap& params) override;
    void OnUnclosedTag(unsigned char opener, const std::string& name) override;
    void OnTextLineBegin() override;
    void OnText(const std::string& text) override;
    void OnTextLineEnd(const std::string& lastChar) override;
    void OnBlankLine() override;
    void ParseText() override;

    virtual void OnDirective(const std::string& name, ParamMap& params);
    // Parses inserted script text in place; inserted text cannot insert again.
    void ParseNested(const std::string& text);

private:
    std::int32_t BlockLine() const { return tagLine_ != 0 ? tagLine_ : line_; }
    std::int32_t NextIndex() const { return static_cast<std::int32_t>(builder_.size()); }
    // Appends a block whose jump target is set later; returns its handle.
    std::size_t AppendJumping(const std::string& name, std::int32_t line, const ParamMap& params);
    void SetTarget(std::size_t handle, std::int32_t target) { builder_.SetTarget(handle, target); }
    void AddErrorAt(std::int32_t line, const std::string& message);
    void CaptureLua(ParamMap& params);
    // Notes the block about to be appended for the bracket tag just read
    // when it was given words alone from a later line than its '['.
    void NoteWordsFromLaterLines();
    void CloseOpenConstructs();
    // Enters the labels met so far into the label table.
    void EnterLabels();

    CScriptProgramBuilder builder_;
    LabelMap labels_;
    // Labels met and not yet entered (name, block index), in the order met:
    // entered together when the parse ends, the table's nodes are made side
    // by side and its walks stay in the cache.
    std::vector<std::pair<std::string, std::int32_t>> pendingLabels_;
    std::vector<std::string> errors_;
    std::vector<WordsFromLaterLines> wordsFromLaterLines_;
    std::string blankLineInsert_;
    std::string lineHeadInsert_;
    std::string lineEndInsert_;
    std::map<std::string, std::string> lineEndCommands_;
    std::shared_ptr<const CIni> lineTags_;
    const char* textRunStart_ = nullptr;
    // Jump targets still open are held by the handles of their blocks.
    struct OpenIf {
        bool pending;                // a condition block still without a target (none after else)
        std::size_t pendingHandle;   // that block
        std::int32_t line;           // where the if stands, for the report of an unclosed one
        std::vector<std::size_t> endJumps;
    };
    struct OpenLoop {
        std::int32_t index;  // the loop block
        std::size_t handle;
        std::int32_t line;
    };
    std::vector<OpenIf> ifStack_;
    std::vector<OpenLoop> loopStack_;
    // An empty parameter map (blocks without parameters).
    const ParamMap noParams_;
    bool nested_ = false;
    // While a line tag is turned into a tag: the line the line command stands on.
    std::int32_t tagLine_ = 0;
};

}  // namespace quenlow
