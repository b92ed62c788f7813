/*
 * Runs the request of an `httpget` or `httppost` tag. Start checks the URL, opens a non-blocking
 * socket with the tag's headers, an optional download file and any POST body, and keeps it in
 * request_. Poll is then called once per frame: it sends the pending bytes and then reads the
 * response. Drop saves the socket's error stage and code into errorStage_ and errorCode_ and
 * releases the socket. Report writes the result variables and runs the tag's handler, which may
 * call Start again, so every path drops the request before it reports.
 */
#include "net/quenlow_http.h"

#include <cstdio>
#include <limits>
#include <list>
#include <map>

#include "engine/quenlow.h"
#include "foundation/dynamic_variables.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "net/http_socket.h"
#include "net/mime_multipart.h"
#include "net/url.h"

namespace quenlow {

namespace {

constexpr const char* kBadUrl = "ドメインが見つからないか、不正なURLです";
constexpr const char* kSendFailed = "サーバとの通信に失敗しました";
constexpr const char* kReceiveFailed = "サーバからの受信に失敗しました";

// The stages whose failure, when the tag names a filename, is logged as a file that could not be
// written inside the game folder.
bool IsWriteStage(int stage) {
    return stage == CHttpSocket::STAGE_WRITE_LAST || stage == CHttpSocket::STAGE_WRITE ||
           stage == CHttpSocket::STAGE_CHUNK_WRITE_LAST || stage == CHttpSocket::STAGE_CHUNK_WRITE ||
           stage == CHttpSocket::STAGE_DOWNLOAD;
}

// A whole plain file (not a pack entry) as a shared block; null when it does
// not open, cannot be read whole or is too large for one block.
std::shared_ptr<CMemory> ReadPlainFile(const std::string& name, int mode) {
    CFile file;
    file.SetEncoding(mode);
    // Open reports failure by returning true here, as does every other bool-returning call in this
    // file.
    if (file.Open(name.c_str())) return nullptr;
    const std::int64_t size = file.GetSize();
    if (size < 0 || static_cast<std::uint64_t>(size) > CHttpSocket::kMaxMemoryBody) return nullptr;
    auto block = std::make_shared<CMemory>(static_cast<std::uint32_t>(size));
    // A short read gives null rather than a partly filled block; a size of 0 skips the read and
    // gives an empty block.
    if (size > 0 && file.Read(block->GetData(), static_cast<std::uint32_t>(size)) != size) return nullptr;
    return block;
}

}  // namespace

CQuenlowHttp::CQuenlowHttp(CQuenlow& engine) : engine_(engine) {
    const std::string local = GetLocalIPv4Address();
    // Without a local IPv4 address, or with only a link-local 169.254.x.x one, hosts are turned
    // into NAT64 addresses before connecting.
    nat64_ = local.empty() || local.compare(0, 8, "169.254.") == 0;
}

CQuenlowHttp::~CQuenlowHttp() = default;

void DownloadLimits(std::uint64_t* limit, std::uint64_t* margin) {
    const CDynamicVariables& settings = *CDynamicVariables::GetInstance();
    std::int32_t mib = 0;
    *limit = settings.TryGetInt(kDownloadSizeLimitSetting, &mib) || mib <= 0 ? CHttpSocket::kDefaultDownloadLimit
                                                                            : static_cast<std::uint64_t>(mib) << 20;
    *margin = settings.TryGetInt(kDownloadFreeSpaceMarginSetting, &mib) || mib < 0
                  ? CHttpSocket::kDefaultFreeSpaceMargin
                  : static_cast<std::uint64_t>(mib) << 20;
}

bool CQuenlowHttp::Start(const CScriptBlock& tag) {
    // A request already running keeps its own tag_; this tag is not started.
    if (request_) return true;
    tag_ = tag;
    errorStage_ = 0;
    errorCode_ = 0;
    const CUrl url(tag.GetParam("url"));
    if (!url.IsValid() || !url.IsHttp() || url.GetHost().empty()) {
        // No TLS here: https and every other scheme are refused, as are
        // URLs that could not be sent as they stand.
        errorStage_ = CHttpSocket::STAGE_REQUEST_REFUSED;
        // A refused request is reported at once, and false is returned so the script does not wait
        // on a request that never began.
        Report(-1, engine_.FromUtf8(kBadUrl));
        return false;
    }
    std::string host = url.GetHost();
    if (nat64_) {
        const std::string synthesized = SynthesizeNat64Address(host);
        // When no NAT64 address can be made, the host name is used as it stands.
        if (!synthesized.empty()) host = synthesized;
    }
    auto socket = std::make_shared<CHttpSocket>(host, static_cast<std::uint16_t>(url.GetPort()));
    socket->SetNonBlocking();
    socket->SetHostHeader(url.GetHostHeader());
    socket->SetUseNat64(nat64_);

    std::map<std::string, std::string> headers;
    // Pairs are read from 0 and stop at the first number missing either its key or its value, so
    // any later pairs are ignored. A repeated key keeps its last value.
    for (int n = 0;; ++n) {
        const std::string key = "header_key" + std::to_string(n);
        const std::string value = "header_value" + std::to_string(n);
        if (!tag.HasParam(key) || !tag.HasParam(value)) break;
        headers[tag.GetParam(key)] = tag.GetParam(value);
    }
    if (tag.HasParam("filename")) {
        const std::string& target = tag.GetParam("filename");
        // A name that leads outside the game folder is logged and reported as a download-stage
        // failure before any connection is made.
        if (!IsContainedFileName(target, engine_.encoding)) {
            engine_.LogAt(1, tag, "filenameパラメータに書き込めないファイル名が指定されました: %s", target.c_str());
            errorStage_ = CHttpSocket::STAGE_DOWNLOAD;
            Report(-1, engine_.FromUtf8(kBadUrl));
            return false;
        }
        socket->SetDownloadPath(target);
        std::uint64_t limit = 0, margin = 0;
        DownloadLimits(&limit, &margin);
        socket->SetDownloadLimits(limit, margin);
    }

    bool failed;
    if (tag.name == "httppost") {
        std::string body, contentType;
        BuildPostBody(body, contentType);
        // The built Content-Type replaces a tag header spelled exactly "Content-Type".
        headers["Content-Type"] = contentType;
        socket->SetHeaders(std::move(headers));
        // A body too long for a 32-bit length is sent empty instead of being cut.
        if (body.size() > std::numeric_limits<std::uint32_t>::max()) body.clear();
        failed = socket->SendRequest(url.GetRequestTarget(), body.data(), static_cast<std::uint32_t>(body.size()));
    } else {
        socket->SetHeaders(std::move(headers));
        failed = socket->SendRequest(url.GetRequestTarget(), nullptr, 0);
    }
    if (failed) {
        // The socket's error details are copied before it is destroyed; Report appends them to the
        // message.
        errorStage_ = socket->GetErrorStage();
        errorCode_ = socket->GetErrorCode();
        Report(-1, engine_.FromUtf8(kBadUrl));
        return false;
    }
    request_ = std::move(socket);
    // This also returns false on success: the caller learns that the request has ended when Poll
    // returns true.
    return false;
}

void CQuenlowHttp::BuildPostBody(std::string& body, std::string& contentType) {
    std::string form;
    std::list<std::shared_ptr<CMimeMultiPart>> parts;
    bool withFile = false;
    for (int n = 0;; ++n) {
        const std::string keyName = "key" + std::to_string(n);
        // Fields run from key0 up to the first missing key. For one number, a value parameter
        // takes precedence over a file parameter.
        if (!tag_.HasParam(keyName)) break;
        const std::string valueName = "value" + std::to_string(n);
        const std::string fileName = "file" + std::to_string(n);
        const std::string& key = tag_.GetParam(keyName);
        const std::string disposition = "Content-Disposition: form-data; name=" + QuoteFormDataName(key);
        if (tag_.HasParam(valueName)) {
            const std::string& value = tag_.GetParam(valueName);
            if (!form.empty()) form += '&';
            form += key + "=" + value;
            parts.push_back(std::make_shared<CMimeMultiPart>(disposition, value));
        } else if (tag_.HasParam(fileName)) {
            const std::string& path = tag_.GetParam(fileName);
            std::shared_ptr<CMemory> block = ReadPlainFile(path, engine_.encoding);
            if (!block) {
                engine_.LogAt(1, tag_, "%sパラメータで指定されたファイルが見つかりません。", fileName.c_str());
                // A file that cannot be read is logged, and its field is left out of the body.
                continue;
            }
            withFile = true;
            const std::string shortName = CFileName(path).GetFileName();
            parts.push_back(
                std::make_shared<CMimeMultiPart>(disposition + "; filename=" + QuoteFormDataName(shortName), block));
        } else {
            engine_.LogAt(1, tag_, "%sパラメータに対応する %sパラメータまたは %sパラメータがありません。",
                          keyName.c_str(), valueName.c_str(), fileName.c_str());
        }
    }
    if (!withFile) {
        contentType = "application/x-www-form-urlencoded";
        // With no file part, the body is the key=value pairs joined by '&', e.g. key0=a, value0=1,
        // key1=b, value1=2 gives "a=1&b=2".
        body = std::move(form);
        return;
    }
    auto stream = std::make_shared<CBinaryStream>();
    const std::string boundary = WriteMultipartBody(stream, parts);
    contentType = "multipart/form-data; boundary=" + boundary;
    std::shared_ptr<CMemory> bytes = stream->GetMemory();
    // If the stream yields no memory, the body stays empty.
    if (bytes) body.assign(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetSize());
}

bool CQuenlowHttp::Poll() {
    if (!request_) return true;
    // A poll from inside this one's report (its handler, Lua) waits for the
    // next frame.
    if (polling_) return false;
    polling_ = true;
    const bool finished = PollRequest();
    polling_ = false;
    return finished;
}

bool CQuenlowHttp::PollRequest() {
    // All request bytes are sent before any reading is tried.
    if (request_->PendingSendBytes() != 0) {
        if (request_->Send()) {
            // The request is dropped before Report so that the handler sees nothing running and
            // can start the next request.
            Drop();
            Report(-2, engine_.FromUtf8(kSendFailed));
        }
        return false;
    }
    std::unique_ptr<char[]> body;
    std::uint64_t length = 0;
    bool done = false;
    if (request_->ReceiveResponse(&body, &length, &done)) {
        Drop();
        // Drop has just copied errorStage_ from the socket, so the checks below see why this
        // receive failed.
        if (errorStage_ == CHttpSocket::STAGE_DOWNLOAD_TOO_LARGE) {
            engine_.LogAt(1, tag_, "ダウンロードが大きさの上限を超えたので中止し、書きかけのファイルを消しました: %s",
                          tag_.GetParam("filename").c_str());
        } else if (errorStage_ == CHttpSocket::STAGE_DISK_SPACE) {
            engine_.LogAt(1, tag_, "ディスクの空きが足りなくなるのでダウンロードを中止し、書きかけのファイルを消しました: %s",
                          tag_.GetParam("filename").c_str());
        } else if (IsWriteStage(errorStage_) && tag_.HasParam("filename")) {
            // Also a name that a link in the game folder leads out of it.
            engine_.LogAt(1, tag_, "ダウンロードしたファイルをゲームフォルダの中に書き込めません: %s",
                          tag_.GetParam("filename").c_str());
        }
        Report(-3, engine_.FromUtf8(kReceiveFailed));
        return false;
    }
    if (done) {
        const int status = request_->GetStatusCode();
        std::string text;
        // With no body, the data variable gets an empty string.
        if (body) text.assign(body.get(), static_cast<std::size_t>(length));
        body.reset();
        Drop();
        Report(status, text);
    }
    // Every path returns false; Poll returns true only on the next call, once request_ is null.
    return false;
}

void CQuenlowHttp::Drop() {
    if (request_) {
        errorStage_ = request_->GetErrorStage();
        errorCode_ = request_->GetErrorCode();
    }
    request_.reset();
}

// Cancelling neither records the socket's error nor runs a report.
void CQuenlowHttp::Cancel() { request_.reset(); }

void CQuenlowHttp::Report(int code, const std::string& text) {
    // The handler that runs below may start the next request, which takes
    // tag_ over: the report keeps its own copy.
    const CScriptBlock tag = tag_;
    const std::string& codeName = tag.GetParam("varname_code");
    const std::string& dataName = tag.GetParam("varname_data");
    // An empty variable name means that result is not stored.
    if (!codeName.empty()) engine_.variables->SetNumber(codeName, code);
    if (!dataName.empty()) {
        if (code < 0) {
            char suffix[64];
            // Failure codes get the stage and error code appended to the text, e.g. stage 5 and
            // code 0 give " (5,0)".
            std::snprintf(suffix, sizeof suffix, " (%d,%d)", errorStage_, errorCode_);
            engine_.variables->SetString(dataName, text + suffix);
        } else {
            engine_.variables->SetString(dataName, text);
        }
    }
    engine_.RunHandler(tag);
}

}  // namespace quenlow
