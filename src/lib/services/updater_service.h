#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/update_install.h"
#include "services/update_rules.h"
#include "shell/service.h"

namespace quorvane_lib {

// Signed self-update: reads the manifest, offers a newer version, downloads its
// package, verifies it with the built-in key and puts it in place of the
// installed program. Restarting is the process service's job.
//
// One download or install runs at a time. Once a version is installed it counts
// as the current one until the program restarts, so it is not offered again.
//
// Download progress goes to the asking window as the event "updater:download":
// {rid, event: "Started", data: {contentLength}} once, {rid, event: "Progress",
// data: {chunkLength}} per chunk, {rid, event: "Finished"} once the package is
// complete and verified.
class UpdaterService : public Service {
 public:
  static constexpr const char* kProgressEvent = "updater:download";
  static constexpr int kDefaultCheckTimeoutMs = 60000;
  static constexpr int kDownloadIdleTimeoutMs = 60000;
  static constexpr int kDownloadDeadlineMs = 30 * 60 * 1000;
  // Room kept free beside a download and an install.
  static constexpr int64_t kFreeSpaceReserve = 32LL * 1024 * 1024;
  // The names the program gives the package while it downloads and once verified.
  static constexpr const char* kPartName = "quorvane-update.part";
  static constexpr const char* kPackageName = "quorvane-update.package";

  UpdaterService();
  ~UpdaterService() override;
  const char* name() const override { return "updater"; }
  bool init(App& app) override;
  void add_commands(CommandTable& table) override;

 private:
  struct Offer {
    uint64_t rid = 0;
    update::Manifest manifest;
    std::string window;
    bool installed = false;
    std::optional<std::filesystem::path> package;  // complete and verified
  };

  void check(App& app, const CommandRequest& req, Responder respond);
  void check_endpoint(App& app, std::shared_ptr<std::vector<std::string>> endpoints, size_t index, uint64_t scope,
                      int timeout_ms, std::string window, Responder respond);
  void offer(App& app, update::Manifest m, uint64_t scope, const std::string& window, Responder respond);
  void download(App& app, const CommandRequest& req, Responder respond, bool then_install);
  void install(App& app, const std::shared_ptr<Offer>& offer, Responder respond);
  // From the install thread: the outcome, handed to the event loop.
  void post_install_result(App& app, const std::shared_ptr<Offer>& offer, const platform::UpdateInstall& job,
                           const std::optional<std::string>& error, const Responder& respond);
  std::shared_ptr<Offer> offer_for(const CommandRequest& req);
  std::optional<uint64_t> scope_for(App& app, const std::string& window) const;
  // The version this program counts as current: the installed one once an update is in place.
  update::Version current() const;
  nlohmann::json answer_of(const Offer& offer) const;
  void end_busy(const std::shared_ptr<Offer>& offer);

  std::vector<std::string> endpoints_;
  std::optional<update::PublicKey> key_;
  std::string key_error_;
  std::string install_mode_;
  std::string current_version_;
  std::optional<std::string> installed_version_;
  std::filesystem::path target_;
  std::filesystem::path downloads_;
  std::map<uint64_t, std::shared_ptr<Offer>> offers_;
  uint64_t next_rid_ = 1;
  std::shared_ptr<Offer> busy_;  // the offer being downloaded or installed
  std::thread worker_;
};

}  // namespace quorvane_lib
