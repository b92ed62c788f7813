#pragma once

#include <list>
#include <memory>
#include <string>

#include "foundation/memory.h"

namespace quenlow {

// One part of a multipart/form-data body: its header text (without the
// final line break) and its content, a text or a shared byte block.
class CMimeMultiPart {
public:
    CMimeMultiPart(std::string header, std::string content);
    CMimeMultiPart(std::string header, std::shared_ptr<CMemory> block);
    virtual ~CMimeMultiPart() = default;

    const std::string& GetHeader() const { return header_; }
    const char* GetContentData() const;
    std::size_t GetContentSize() const;

private:
    std::string header_;
    std::string text_;
    std::shared_ptr<CMemory> block_;
};

// Writes the parts as a multipart body into the stream and returns the
// boundary (128 random bits as 32 hexadecimal digits), which goes into
// "multipart/form-data; boundary=".
std::string WriteMultipartBody(const std::shared_ptr<CBinaryStream>& stream,
                               const std::list<std::shared_ptr<CMimeMultiPart>>& parts);

// A field name or file name as a quoted string of a Content-Disposition
// header: '"', CR and LF become %22, %0D and %0A, as browsers write them.
std::string QuoteFormDataName(const std::string& name);

}  // namespace quenlow
