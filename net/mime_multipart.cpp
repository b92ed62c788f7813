/*
 * Builds multipart bodies: each part keeps a header text and content, either its own string or a
 * shared memory block. WriteMultipartBody writes every part as "--boundary", CR LF, header, a
 * blank line, content and CR LF, then closes with "--boundary--" and returns the random boundary
 * for the Content-Type.
 */
#include "net/mime_multipart.h"

#include <random>

namespace quenlow {

CMimeMultiPart::CMimeMultiPart(std::string header, std::string content)
    : header_(std::move(header)), text_(std::move(content)) {}

CMimeMultiPart::CMimeMultiPart(std::string header, std::shared_ptr<CMemory> block)
    : header_(std::move(header)), block_(std::move(block)) {}

const char* CMimeMultiPart::GetContentData() const {
    // A set block wins over the text; the text is used only when no block was given.
    return block_ ? reinterpret_cast<const char*>(block_->GetData()) : text_.data();
}

std::size_t CMimeMultiPart::GetContentSize() const { return block_ ? block_->GetSize() : text_.size(); }

namespace {

std::string RandomBoundary() {
    std::random_device device;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Four 32-bit draws, each spelled as 8 hex digits with the low nibble first, give the 32
        // digits.
        std::uint32_t bits = device();
        for (int j = 0; j < 8; ++j) {
            out += kHex[bits & 15];
            bits >>= 4;
        }
    }
    return out;
}

void Put(CBinaryStream& stream, const std::string& text) {
    stream.Write(text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace

std::string WriteMultipartBody(const std::shared_ptr<CBinaryStream>& stream,
                               const std::list<std::shared_ptr<CMimeMultiPart>>& parts) {
    const std::string boundary = RandomBoundary();
    const std::string line = "--" + boundary;
    for (const auto& part : parts) {
        // The header is stored without its final line break, so both CR LF pairs are added here.
        Put(*stream, line + "\r\n" + part->GetHeader() + "\r\n\r\n");
        // The size is cast to 32 bits, as Put does for headers.
        stream->Write(part->GetContentData(), static_cast<std::uint32_t>(part->GetContentSize()));
        Put(*stream, "\r\n");
    }
    Put(*stream, line + "--\r\n");
    return boundary;
}

std::string QuoteFormDataName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        switch (c) {
            case '"': out += "%22"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace quenlow
