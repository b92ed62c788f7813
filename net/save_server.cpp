#include "net/save_server.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "engine/save_data.h"
#include "foundation/babel.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/strings.h"
#include "net/http_socket.h"
#include "net/mime_multipart.h"
#include "net/quenlow_http.h"
#include "net/url.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/replace_file.h"

namespace quenlow {

namespace {

constexpr const char* kConnectFailed = "サーバへの接続に失敗しました";
constexpr const char* kCommunicationFailed = "サーバとの通信中に問題が発生しました";
constexpr const char* kBadInfoReply = "情報取得中にサーバが不正な応答を返しました";
constexpr const char* kCannotOpen = "指定されたファイルが開けません";
constexpr const char* kBadUploadReply = "アップロード中にサーバが不正な応答を返しました";
constexpr const char* kBadDownload = "ダウンロード中にサーバが不正な応答を返しました";
constexpr const char* kDownloadTooLarge = "サーバのファイルがセーブファイルとして読める大きさを超えています";
constexpr const char* kDiskSpace = "ディスクの空きが足りないのでダウンロードを中止しました";

// A save file is read whole; larger files are not saves of this engine.
constexpr std::uint64_t kMaxSaveFileBytes = CSaveData::kMaxFileBytes;

enum class Outcome { Ok, NotStarted, Failed };

// One request on a new socket, polled to its end. The status and (in
// memory mode) the body come back.
// downloadFile (when not null) takes the body, a file of the caller's in
// downloadFolder (UTF-8); the download is bounded by what the save reader
// reads. *stage tells why a failed exchange failed. *declared (when not
// null) tells whether the body came with its length (Content-Length or
// chunked), so that its end could be told from a cut.
Outcome Exchange(const CUrl& url, const char* body, std::uint32_t length,
                 const std::map<std::string, std::string>& headers, const std::string& downloadFolder,
                 std::FILE* downloadFile, int* status, std::string* reply, const std::function<void()>& idle,
                 int* stage, bool* declared = nullptr) {
    *stage = 0;
    if (!url.IsValid() || !url.IsHttp() || url.GetHost().empty()) return Outcome::NotStarted;
    CHttpSocket socket(url.GetHost(), static_cast<std::uint16_t>(url.GetPort()));
    socket.SetNonBlocking();
    socket.SetHostHeader(url.GetHostHeader());
    socket.SetHeaders(headers);
    if (downloadFile) {
        socket.SetDownloadFile(downloadFile, downloadFolder);
        std::uint64_t limit = 0, margin = 0;
        DownloadLimits(&limit, &margin);
        socket.SetDownloadLimits(kMaxSaveFileBytes, margin);
    }
    const auto failed = [&] {
        *stage = socket.GetErrorStage();
        return Outcome::Failed;
    };
    if (socket.SendRequest(url.GetRequestTarget(), body, length)) return Outcome::NotStarted;
    const std::uint32_t deadline = platform::GetTime() + CSaveServerSync::kExchangeTimeoutMs;
    for (;;) {
        if (socket.PendingSendBytes() != 0) {
            if (socket.Send()) return failed();
        } else {
            std::unique_ptr<char[]> bytes;
            std::uint64_t size = 0;
            bool done = false;
            if (socket.ReceiveResponse(&bytes, &size, &done)) return failed();
            if (done) {
                *status = socket.GetStatusCode();
                if (declared) {
                    // A transfer coding other than chunked fails the exchange.
                    const auto& got = socket.GetResponseHeaders();
                    *declared = got.count("content-length") != 0 || got.count("transfer-encoding") != 0;
                }
                if (reply && bytes) reply->assign(bytes.get(), static_cast<std::size_t>(size));
                return Outcome::Ok;
            }
        }
        if (!platform::TimeBefore(platform::GetTime(), deadline)) return failed();
        if (idle) idle();
        platform::SleepMs(1);
    }
}

// A whole plain file, or false when it cannot be read (or is too large).
bool ReadWholeFile(const std::string& path, int mode, std::string* out) {
    CFile file;
    file.SetEncoding(mode);
    if (file.Open(path.c_str())) return false;
    const std::int64_t size = file.GetSize();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxSaveFileBytes) return false;
    out->resize(static_cast<std::size_t>(size));
    return size == 0 || file.Read(out->data(), static_cast<std::uint32_t>(size)) == size;
}

// The same for a file below a folder (UTF-8), not reached through a link out
// of it.
bool ReadWholeFileBeneath(const std::string& folder, const std::string& utf8Name, std::string* out) {
    std::FILE* file = platform::OpenFileBeneath(folder, utf8Name, "rb", false);
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && static_cast<std::uint64_t>(size) <= kMaxSaveFileBytes && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<std::size_t>(size));
        ok = size == 0 || std::fread(out->data(), 1, out->size(), file) == out->size();
    }
    std::fclose(file);
    return ok;
}

std::uint32_t ReadLe32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Whether the bytes are a whole save file: a known header and version, and
// from version 1002 on a zlib stream that inflates to the stated size.
bool IsReadableSave(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(0, 3, "BOW") != 0) return false;
    const std::int32_t version = static_cast<std::int32_t>(ReadLe32(bytes, 4));
    if (version / 100 != 10) return false;
    if (version < 1002) return true;
    if (bytes.size() < 12) return false;
    const std::uint64_t stated = ReadLe32(bytes, 8);
    // Inflate into a small buffer, counting: no allocation follows the
    // stated size.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + 12));
    stream.avail_in = static_cast<uInt>(bytes.size() - 12);
    unsigned char scratch[65536];
    std::uint64_t total = 0;
    int result;
    do {
        stream.next_out = scratch;
        stream.avail_out = sizeof scratch;
        result = inflate(&stream, Z_NO_FLUSH);
        total += sizeof scratch - stream.avail_out;
        if (total > stated) break;
    } while (result == Z_OK);
    inflateEnd(&stream);
    return result == Z_STREAM_END && total == stated;
}

// Decimal seconds, an optional '-' in front; false for anything else.
bool ParseTime(const std::string& text, long long* out) {
    std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() - i > 18) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    *out = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return (last == '\\' || last == '/') ? folder + name : folder + "\\" + name;
}

}  // namespace

bool IsReadableSaveFile(const std::string& path, int mode) {
    std::string bytes;
    return ReadWholeFile(path, mode, &bytes) && IsReadableSave(bytes);
}

std::string CSaveServerSync::Text(const char* utf8) const {
    return mode_ != 0 ? std::string(utf8) : babel::Utf8ToSjis(utf8);
}

std::string CSaveServerSync::Sync(const std::string& saveFolder, const std::string& fileName,
                                  const std::string& server, const std::string& appName, const std::string& id,
                                  const std::string& password) {
    // The file stays inside the save folder.
    if (!IsContainedFileName(fileName, mode_)) return Text(kCannotOpen);
    const std::string baseName = CFileName(fileName).GetFileName();
    const std::string query = "&appname=" + UrlEncode(appName) + "&id=" + UrlEncode(id) +
                              "&pass=" + UrlEncode(password) + "&filename=" + UrlEncode(baseName);

    int status = 0;
    int stage = 0;
    std::string reply;
    const Outcome info =
        Exchange(CUrl(server + "?mode=info" + query), nullptr, 0, {}, "", nullptr, &status, &reply, idle_, &stage);
    if (info == Outcome::NotStarted) return Text(kConnectFailed);
    if (info == Outcome::Failed) return Text(kCommunicationFailed);
    std::vector<std::string> fields;
    SplitString(reply, fields, ",", mode_);
    long long serverTime = 0;
    if (status != 200 || fields.size() < 2) return Text(kBadInfoReply);
    if (fields[0] == "NG") return fields[1];
    if (fields[0] != "OK" || !ParseTime(fields[1], &serverTime)) return Text(kBadInfoReply);

    const std::string localPath = JoinPath(saveFolder, fileName);
    std::tm broken{};
    const long long localTime = static_cast<long long>(GetFileModifiedTime(localPath, &broken, mode_));

    // Every file of the exchange stays below the save folder: no link there
    // leads a read or a write out of it.
    const std::string folder = FileNameToUtf8(saveFolder, mode_);
    if (serverTime > localTime) {
        // The copy lands in a temporary file of its own beside the save (never
        // more open than the save, whose permission bits it takes), held
        // here from its making to its end, and replaces the save only when
        // it reads as a whole save file.
        const std::string utf8Name = FileNameToUtf8(fileName, mode_);
        std::string temp;
        std::FILE* file = platform::OpenTempFileBeneath(folder, utf8Name, &temp);
        if (!file) return Text(kCommunicationFailed);
        const auto give = [&](const char* text) {
            platform::DiscardTempFileBeneath(file, folder, temp);
            return Text(text);
        };
        bool declared = false;
        const Outcome down = Exchange(CUrl(server + "?mode=down" + query), nullptr, 0, {}, folder, file, &status,
                                      nullptr, idle_, &stage, &declared);
        if (down == Outcome::NotStarted) return give(kConnectFailed);
        if (down == Outcome::Failed) {
            if (stage == CHttpSocket::STAGE_DOWNLOAD_TOO_LARGE) return give(kDownloadTooLarge);
            if (stage == CHttpSocket::STAGE_DISK_SPACE) return give(kDiskSpace);
            return give(kCommunicationFailed);
        }
        std::string copy;
        if (status != 200 || !ReadWholeFileBeneath(folder, temp, &copy)) return give(kBadDownload);
        // A body without its length may have been cut anywhere (a version
        // 1001 file has no length of its own either): only a file that a
        // load reads through to its end is known to be whole.
        if (!declared && (!checkFile_ || !checkFile_(copy).empty())) return give(kCommunicationFailed);
        if (!IsReadableSave(copy)) return give(kBadDownload);
        if (!platform::CommitTempFileBeneath(file, folder, temp, utf8Name)) return Text(kCommunicationFailed);
        return std::string();
    }
    if (serverTime == localTime) return std::string();

    std::string content;
    if (!ReadWholeFileBeneath(folder, FileNameToUtf8(fileName, mode_), &content)) return Text(kCannotOpen);
    auto block = std::make_shared<CMemory>(static_cast<std::uint32_t>(content.size()));
    if (!content.empty()) std::copy(content.begin(), content.end(), block->GetData());
    const auto field = [](const char* name, const std::string& value) {
        return std::make_shared<CMimeMultiPart>(std::string("Content-Disposition: form-data; name=\"") + name + "\"",
                                                value);
    };
    std::list<std::shared_ptr<CMimeMultiPart>> parts;
    parts.push_back(field("mode", "up"));
    parts.push_back(field("appname", appName));
    parts.push_back(field("id", id));
    parts.push_back(field("pass", password));
    parts.push_back(field("filename", baseName));
    parts.push_back(field("filetime", std::to_string(localTime)));
    parts.push_back(std::make_shared<CMimeMultiPart>(
        "Content-Disposition: form-data; name=\"file\"; filename=" + QuoteFormDataName(fileName) +
            "\r\nContent-Type: application/octet-stream",
        block));
    auto stream = std::make_shared<CBinaryStream>();
    const std::string boundary = WriteMultipartBody(stream, parts);
    std::shared_ptr<CMemory> body = stream->GetMemory();
    const std::map<std::string, std::string> headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    reply.clear();
    const Outcome up = Exchange(CUrl(server), reinterpret_cast<const char*>(body->GetData()), body->GetSize(), headers,
                                "", nullptr, &status, &reply, idle_, &stage);
    if (up == Outcome::NotStarted) return Text(kConnectFailed);
    if (up == Outcome::Failed) return Text(kCommunicationFailed);
    fields.clear();
    SplitString(reply, fields, ",", mode_);
    if (status == 200 && !fields.empty() && fields[0] == "OK") return std::string();
    if (status == 200 && fields.size() >= 2 && fields[0] == "NG") return fields[1];
    return Text(kBadUploadReply);
}

}  // namespace quenlow
