#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/net_interfaces.h"
#include "script/script_block.h"

namespace quenlow {

class CQuenlow;
class CHttpSocket;

// The request of the `httpget` and `httppost` tags: built from the tag's
// parameters, polled once per frame while the script waits, and reported
// into the two variables the tag names before the tag's handler runs. One
// request at a time.
class CQuenlowHttp : public IScriptHttp {
public:
    explicit CQuenlowHttp(CQuenlow& engine);
    ~CQuenlowHttp() override;

    // Starts the tag's request; true (and nothing else) while one runs.
    // A request that cannot start is reported at once.
    bool Start(const CScriptBlock& tag) override;
    bool Poll() override;
    void Cancel() override;
    // Writes the result variables and runs the tag's handler.
    void Report(int code, const std::string& text);

    bool IsRunning() const { return static_cast<bool>(request_); }
    bool UsesNat64() const { return nat64_; }
    // Tests: pretend the machine has (or lacks) usable IPv4.
    void SetUseNat64(bool on) { nat64_ = on; }

private:
    bool PollRequest();
    // Builds the POST body and its Content-Type from the numbered fields.
    void BuildPostBody(std::string& body, std::string& contentType);
    void Drop();

    CQuenlow& engine_;
    bool nat64_ = false;
    std::shared_ptr<CHttpSocket> request_;
    CScriptBlock tag_;
    int errorStage_ = 0;
    int errorCode_ = 0;
    bool polling_ = false;
};

// The settings that bound a download of `httpget` or `httppost` to a file,
// in MiB (system.ini DOWNLOAD_SIZE_LIMIT, DOWNLOAD_FREE_SPACE_MARGIN).
inline constexpr const char* kDownloadSizeLimitSetting = "ini.DownloadSizeLimit";
inline constexpr const char* kDownloadFreeSpaceMarginSetting = "ini.DownloadFreeSpaceMargin";
// Those bounds in bytes: the size limit (1 GiB when unset or not above 0)
// and the free space the disk keeps (256 MiB when unset or negative; 0 none).
void DownloadLimits(std::uint64_t* limit, std::uint64_t* margin);

}  // namespace quenlow
