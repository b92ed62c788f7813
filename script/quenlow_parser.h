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

    std::vector<CScriptBlock>& GetBlocks() { return blocks_; }
    LabelMap& GetLabels() {
        EnterLabels();
        return labels_;
    }
    const std::vector<std::string>& GetErrors() const { return errors_; }
    // The blocks, without spare capacity worth keeping.
    std::vector<CScriptBlock> TakeBlocks();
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
    void OnTextLineBegin() override;
    void OnText(const std::string& text) override;
    void OnTextLineEnd(const std::string& lastChar) override;
    void OnBlankLine() override;
    std::size_t ExtraParamRoom(const std::string& name) const override;
    void ParseText() override;

    virtual void OnDirective(const std::string& name, ParamMap& params);
    // Parses inserted script text in place; inserted text cannot insert again.
    void ParseNested(const std::string& text);

private:
    std::int32_t BlockLine() const { return tagLine_ != 0 ? tagLine_ : line_; }
    std::int32_t NextIndex() const { return static_cast<std::int32_t>(blocks_.size()); }
    void SetTarget(std::int32_t block, std::int32_t target);
    void AddErrorAt(std::int32_t line, const std::string& message);
    void CaptureLua(ParamMap& params);
    void CloseOpenConstructs();
    // Enters the labels met so far into the label table.
    void EnterLabels();

    std::vector<CScriptBlock> blocks_;
    LabelMap labels_;
    // Labels met and not yet entered (name, block index), in the order met:
    // entered together when the parse ends, the table's nodes are made side
    // by side and its walks stay in the cache.
    std::vector<std::pair<std::string, std::int32_t>> pendingLabels_;
    std::vector<std::string> errors_;
    std::string blankLineInsert_;
    std::string lineHeadInsert_;
    std::string lineEndInsert_;
    std::map<std::string, std::string> lineEndCommands_;
    std::shared_ptr<const CIni> lineTags_;
    const char* textRunStart_ = nullptr;
    struct OpenIf {
        std::int32_t pending;  // condition block still without a target; -1 after else
        std::int32_t line;     // where the if stands, for the report of an unclosed one
        std::vector<std::int32_t> endJumps;
    };
    std::vector<OpenIf> ifStack_;
    std::vector<std::int32_t> loopStack_;
    bool nested_ = false;
    // While a line tag is turned into a tag: the line the line command stands on.
    std::int32_t tagLine_ = 0;
};

}  // namespace quenlow
