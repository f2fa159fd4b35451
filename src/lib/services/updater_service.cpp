/*
 * Takes an update from manifest to installed program in three steps: check, download and install,
 * linked by the rid of an offer. check() tries the endpoints until a manifest gives an offer or
 * shows nothing newer. download() writes the package to a part file while verifying it, then
 * renames it, and install() hands that file to a worker thread that posts its result back. Offers
 * belong to the window that asked for them. busy_ holds the one offer being downloaded or
 * installed, whatever the window, so a path that sets it has to reach end_busy() or later
 * downloads are refused.
 */
#include "services/updater_service.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QCoreApplication>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/panic.h"
#include "platform/data_dir.h"
#include "platform/update_install.h"
#include "services/http_service.h"
#include "services/http_stream.h"
#include "shell/app.h"

namespace quorvane_lib {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// Null `data` leaves the key out: "Finished" for rid 3 goes out as {"rid":3,"event":"Finished"},
// with no "data":null beside it.
void emit_progress(App& app, const std::string& window, uint64_t rid, const char* event, json data) {
  json payload = {{"rid", rid}, {"event", event}};
  if (!data.is_null()) payload["data"] = std::move(data);
  app.emit_event(UpdaterService::kProgressEvent, payload, window);
}

// Rounds up, so a small remainder still shows: 1048577 bytes give "2 MiB" and 1 byte gives "1
// MiB".
std::string mib(int64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

// Refuses when `dir` has less than `need` bytes free beside the reserve.
std::optional<std::string> lacks_space(const fs::path& dir, int64_t need) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;  // unknown: the writes will tell
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 5000 blocks of
  // 4096 bytes are 20480000 bytes free.
  const auto free_bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  const int64_t wanted = need + UpdaterService::kFreeSpaceReserve;
  if (free_bytes >= wanted) return std::nullopt;
  return "espaço livre insuficiente em " + log_text(dir.string()) + ": " + mib(free_bytes) + " livres, são precisos " +
         mib(wanted);
}

// The package file being written; removed unless kept.
struct PartFile {
  // Empty means there is no file of ours to remove.
  fs::path path;
  int fd = -1;
  // Set once the rename has succeeded: the path no longer names this file then, and the destructor
  // has to leave that name alone.
  bool keep = false;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
  // Returns nullopt once all n bytes are written. A short write continues from where it stopped:
  // 4096 taken out of 16384 moves p on by 4096 and leaves 12288 for the next turn.
  std::optional<std::string> write(const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        return "não foi possível gravar a transferência em " + log_text(path.string()) + ": " + std::strerror(errno);
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return std::nullopt;
  }
};

// Packages of an earlier run are never used again: offers do not outlive the process.
void remove_leftovers(const fs::path& dir) {
  std::error_code ec;
  // With the error_code, a directory that does not exist yet gives an empty range instead of an
  // exception, as on a first run.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const auto ext = entry.path().extension();
    if (ext == ".part" || ext == ".package") fs::remove(entry.path(), ec);
  }
}

}  // namespace

UpdaterService::UpdaterService() = default;

// The join is also required by std::thread: destroying one that is still joinable terminates the
// program.
UpdaterService::~UpdaterService() {
  // An install under way finishes: stopping it half-way gains nothing.
  if (worker_.joinable()) worker_.join();
}

// A missing or invalid configuration does not stop the start: the reason stays in key_error_ and
// check() gives it as its answer.
bool UpdaterService::init(App& app) {
  const auto& plugins = app.context().plugins;
  auto it = plugins.find("updater");
  if (it != plugins.end() && it->is_object()) {
    if (auto e = it->find("endpoints"); e != it->end() && e->is_array())
      for (const auto& v : *e)
        if (v.is_string()) endpoints_.push_back(v.get<std::string>());
    if (auto w = it->find("windows"); w != it->end() && w->is_object())
      install_mode_ = w->value("installMode", std::string());
    // When parsing throws, key_ stays unset, which is what check() tests before it reaches the
    // network.
    try {
      auto k = it->find("pubkey");
      key_ = update::parse_public_key(k != it->end() && k->is_string() ? k->get<std::string>() : std::string());
    } catch (const update::UpdateError& e) {
      key_error_ = e.what();
      log_startup(std::string("Updater sem chave pública válida: ") + e.what());
    }
  } else {
    key_error_ = "Plugin updater não configurado.";
  }
  current_version_ = app.context().version;
  // Taken now: once replaced, the running program's own file is gone from its path.
  target_ = QCoreApplication::applicationFilePath().toStdString();
  downloads_ = app_data_dir() / "updates";
  remove_leftovers(downloads_);
  return true;
}

void UpdaterService::add_commands(CommandTable& t) {
  t.add_async("updater.check",
              [this](App& app, const CommandRequest& req, Responder r) { check(app, req, std::move(r)); });
  t.add_async("updater.download",
              [this](App& app, const CommandRequest& req, Responder r) { download(app, req, std::move(r), false); });
  // Shares download() with the command above; the flag makes it go on to install(), whose result
  // then becomes the answer.
  t.add_async("updater.download_and_install",
              [this](App& app, const CommandRequest& req, Responder r) { download(app, req, std::move(r), true); });
  t.add_async("updater.install", [this](App& app, const CommandRequest& req, Responder r) {
    auto offer = offer_for(req);
    // Null covers both an unknown rid and one that belongs to another window, and the page gets
    // the same text for either.
    if (!offer) {
      r(false, std::string("actualização desconhecida: faça primeiro a verificação"));
      return;
    }
    install(app, offer, std::move(r));
  });
}

// Empty when the window has no such list. It is looked up at the check and again at the download,
// so the download follows the grants as they stand then.
std::optional<uint64_t> UpdaterService::scope_for(App& app, const std::string& window) const {
  // The updater reaches the network under the window's own HTTP allow-list.
  return app.context().grants.check("http.fetch", window, true).scope;
}

// The version an offer has to exceed. After 1.0.6 is installed over a running 1.0.5 this gives
// 1.0.6, so the same release is not offered again before the restart. If neither text parses, the
// result is 0.0.0.
update::Version UpdaterService::current() const {
  if (installed_version_)
    if (auto v = update::parse_version(*installed_version_)) return *v;
  if (auto v = update::parse_version(current_version_)) return *v;
  return {};
}

// Throws ArgumentError when rid is absent or is not an unsigned integer (-1, 1.5 and "3" are all
// refused); returns null when the number leads to no offer of this window.
std::shared_ptr<UpdaterService::Offer> UpdaterService::offer_for(const CommandRequest& req) {
  auto rid = req.args.find("rid");
  if (rid == req.args.end()) throw ArgumentError("comando " + req.command + ": argumento obrigatório \"rid\" ausente");
  if (!rid->is_number_unsigned())
    throw ArgumentError("comando " + req.command + ": argumento \"rid\" deve ser um número inteiro não negativo");
  auto it = offers_.find(rid->get<uint64_t>());
  if (it == offers_.end() || it->second->window != req.window_label) return nullptr;
  return it->second;
}

// currentVersion is the running version even when a newer one is installed and waiting. Missing
// notes or date are sent as null, so the keys are present either way.
json UpdaterService::answer_of(const Offer& offer) const {
  // Only what the page shows: nothing else of the manifest leaves the updater.
  const auto& mf = offer.manifest;
  return {{"rid", offer.rid},
          {"currentVersion", current_version_},
          {"version", mf.version},
          {"date", mf.pub_date ? json(*mf.pub_date) : json(nullptr)},
          {"body", mf.notes ? json(*mf.notes) : json(nullptr)}};
}

void UpdaterService::check(App& app, const CommandRequest& req, Responder respond) {
  int timeout_ms = kDefaultCheckTimeoutMs;
  if (auto t = req.args.find("timeout"); t != req.args.end() && !t->is_null()) {
    // The type is tested first because get() throws on a non-number. The upper bound of 86400000
    // ms fits an int, so the cast below loses nothing.
    if (!t->is_number_integer() || t->get<int64_t>() <= 0 || t->get<int64_t>() > 24LL * 3600 * 1000) {
      respond(false,
              std::string("comando updater.check: argumento \"timeout\" deve ser um número inteiro de milissegundos"));
      return;
    }
    timeout_ms = static_cast<int>(t->get<int64_t>());
  }
  if (!key_) {
    respond(false, key_error_);
    return;
  }
  if (endpoints_.empty()) {
    respond(false, std::string("Nenhum endpoint de updater configurado."));
    return;
  }
  const auto scope = scope_for(app, req.window_label);
  if (!scope) {
    respond(false, std::string("url não permitida: nenhuma lista de endereços para esta janela"));
    return;
  }
  // The list is copied into shared ownership because the requests go on after this call has
  // returned.
  check_endpoint(app, std::make_shared<std::vector<std::string>>(endpoints_), 0, *scope, timeout_ms, req.window_label,
                 std::move(respond));
}

// Tries one endpoint and, on failure, calls itself with the next index. The first manifest that
// offer() accepts ends the search, even when it only shows that nothing is newer. Each attempt
// gets the full timeout_ms, so three endpoints may take up to three times that. The error answered
// is that of the last endpoint.
void UpdaterService::check_endpoint(App& app, std::shared_ptr<std::vector<std::string>> endpoints, size_t index,
                                    uint64_t scope, int timeout_ms, std::string window, Responder respond) {
  auto body = std::make_shared<std::string>();
  StreamedGet get;
  get.url = QUrl(QString::fromStdString((*endpoints)[index]), QUrl::StrictMode);
  get.scope = scope;
  get.deadline_ms = timeout_ms;
  // Refuses early on the announced length. A server may announce none, so on_data counts the bytes
  // as well.
  get.on_start = [](std::optional<int64_t> length) -> std::optional<std::string> {
    if (length && *length > static_cast<int64_t>(update::kMaxManifestBytes))
      return "o manifesto de actualização excede " + std::to_string(update::kMaxManifestBytes / 1024) + " KiB";
    return std::nullopt;
  };
  get.on_data = [body](const QByteArray& chunk) -> std::optional<std::string> {
    // Tested before the append, so body never grows past 1048576 bytes; exactly that many still
    // pass.
    if (body->size() + static_cast<size_t>(chunk.size()) > update::kMaxManifestBytes)
      return "o manifesto de actualização excede " + std::to_string(update::kMaxManifestBytes / 1024) + " KiB";
    body->append(chunk.constData(), static_cast<size_t>(chunk.size()));
    return std::nullopt;
  };
  get.on_done = [this, &app, endpoints, index, scope, timeout_ms, window, body,
                 respond](std::optional<std::string> error) mutable {
    if (!error) {
      try {
        update::Manifest m = update::parse_manifest_head(*body, update::current_platform());
        body->clear();
        // offer() can throw UpdateError too, for a refused package address or a target that cannot
        // be replaced, and the next endpoint is then tried. This needs offer() to throw only
        // before it has responded, or the page would be answered twice.
        offer(app, std::move(m), scope, window, respond);
        return;
      } catch (const update::UpdateError& e) {
        error = e.what();
      }
    }
    // With two endpoints, a failure at index 0 goes on to index 1; there 1 + 1 < 2 is false and
    // the error is answered.
    if (index + 1 < endpoints->size()) {
      check_endpoint(app, endpoints, index + 1, scope, timeout_ms, window, std::move(respond));
      return;
    }
    respond(false, *error);
  };
  get_streamed(app, std::move(get));
}

// Turns a parsed manifest into a stored offer and answers with it, or answers null when there is
// nothing newer. The platform entry is checked only after the version comparison, so a manifest
// without this platform is an error only when it announces something newer.
void UpdaterService::offer(App& app, update::Manifest m, uint64_t scope, const std::string& window, Responder respond) {
  // Nothing newer than what runs, or than what is installed and waits for the restart.
  if (update::compare_versions(m.parsed, current()) <= 0) {
    respond(true, nullptr);
    return;
  }
  // The version being downloaded is the offer already made: no second one.
  if (busy_ && busy_->window == window &&
      update::bare_version(busy_->manifest.version) == update::bare_version(m.version)) {
    // Answers with the rid of the running download, so the page can go on following its progress
    // events. Bare versions are compared, which makes "v1.2.0" and "1.2.0" the same.
    respond(true, answer_of(*busy_));
    return;
  }
  update::take_platform_entry(m);
  const QUrl url(QString::fromStdString(m.url), QUrl::StrictMode);
  if (!url.isValid() || !app.context().grants.url_allowed(scope, url))
    throw update::UpdateError("url do pacote não permitida: " + shown_url_text(m.url));
  // An update that could never be put in place is not offered for download.
  if (auto blocker = platform::replace_blocker(target_))
    throw update::UpdateError("a actualização v" + std::string(update::bare_version(m.version)) +
                              " não pode ser instalada: " + log_text(*blocker) +
                              ". Actualize o Quorvane com a conta que o instalou.");
  // A new offer replaces the window's earlier ones and their kept packages.
  for (auto it = offers_.begin(); it != offers_.end();) {
    // The busy offer is spared because its download or install still uses it; other windows keep
    // theirs.
    if (it->second->window == window && it->second != busy_) {
      std::error_code ec;
      if (it->second->package) fs::remove(*it->second->package, ec);
      // erase() returns the next element, since the erased iterator can no longer be advanced.
      it = offers_.erase(it);
    } else {
      ++it;
    }
  }
  auto o = std::make_shared<Offer>();
  // Numbers only go up, so a rid the page kept from a replaced offer finds nothing instead of a
  // different offer.
  o->rid = next_rid_++;
  o->window = window;
  o->manifest = std::move(m);
  offers_[o->rid] = o;
  respond(true, answer_of(*o));
}

void UpdaterService::end_busy(const std::shared_ptr<Offer>& offer) {
  // Clears the slot only for the offer that holds it, so a call for another offer leaves the
  // running one in place.
  if (busy_ == offer) busy_.reset();
}

// Makes every refusal it can before the network is used, then streams the package. The returns
// before busy_ is set leave no state to undo; after that, on_done releases it on success and on
// failure.
void UpdaterService::download(App& app, const CommandRequest& req, Responder respond, bool then_install) {
  auto offer = offer_for(req);
  if (!offer) {
    respond(false, std::string("actualização desconhecida: faça primeiro a verificação"));
    return;
  }
  const std::string version(update::bare_version(offer->manifest.version));
  // The second test catches the same version installed through a different offer, such as one from
  // another window.
  if (offer->installed || (installed_version_ && update::bare_version(*installed_version_) == version)) {
    respond(false, "a actualização v" + version + " já foi instalada; reinicie o Quorvane");
    return;
  }
  // One download at a time for all windows, because they share the same part and package file
  // names.
  if (busy_) {
    respond(false,
            "a actualização v" + std::string(update::bare_version(busy_->manifest.version)) + " já está em curso");
    return;
  }
  // The signature is read, its key and its signed version checked before a byte is fetched.
  std::shared_ptr<update::PackageVerifier> verifier;
  try {
    // key_ is set here: offers come only from check(), which refuses without a key.
    verifier = std::make_shared<update::PackageVerifier>(*key_, offer->manifest.signature);
    // current() is asked again because an install may have finished since the offer was made.
    update::check_signed_version(verifier->signed_version(), offer->manifest.parsed, current());
    if (auto blocker = platform::replace_blocker(target_))
      throw update::UpdateError("a actualização v" + version + " não pode ser instalada: " + log_text(*blocker));
  } catch (const update::UpdateError& e) {
    log_startup("Actualização v" + log_text(version) + " recusada: " + log_text(e.what()));
    respond(false, std::string(e.what()));
    return;
  }
  const auto scope = scope_for(app, req.window_label);
  const QUrl url(QString::fromStdString(offer->manifest.url), QUrl::StrictMode);
  if (!scope || !url.isValid() || !app.context().grants.url_allowed(*scope, url)) {
    respond(false, "url do pacote não permitida: " + shown_url_text(offer->manifest.url));
    return;
  }
  const std::optional<int64_t> announced = offer->manifest.size;
  // An announced size is the exact limit; without one the general cap of 256 MiB applies.
  const int64_t limit = announced.value_or(update::kMaxPackageBytes);

  if (auto ec = platform::create_private_dir(downloads_)) {
    respond(false, "não foi possível criar a pasta " + log_text(downloads_.string()) + ": " + ec.message());
    return;
  }
  remove_leftovers(downloads_);  // nothing else downloads meanwhile
  // The package is stored in one directory and installed into the other, and they may be on
  // different file systems. Without an announced size only the reserve is tested here; on_start
  // repeats the test once the server gives a length.
  for (const fs::path& dir : {downloads_, target_.parent_path()}) {
    if (auto lack = lacks_space(dir, announced.value_or(0))) {
      respond(false, *lack);
      return;
    }
  }
  auto part = std::make_shared<PartFile>();
  part->path = downloads_ / kPartName;
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile, and 0600 limits the file to its owner.
  part->fd = ::open(part->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (part->fd < 0) {
    const std::string error = "não foi possível criar o ficheiro da transferência em " + log_text(downloads_.string()) +
                              ": " + std::strerror(errno);
    // Nothing was opened, so the destructor must not unlink whatever has that name.
    part->path.clear();
    respond(false, error);
    return;
  }
  busy_ = offer;
  // remove_leftovers() has just deleted any package fetched earlier for this offer, so the path
  // must not outlive it.
  offer->package.reset();

  const std::string window = req.window_label;
  const uint64_t rid = offer->rid;
  auto received = std::make_shared<int64_t>(0);
  StreamedGet get;
  get.url = url;
  get.scope = *scope;
  // Two bounds apply: one on silence from the server, one on the download as a whole.
  get.idle_timeout_ms = kDownloadIdleTimeoutMs;
  get.deadline_ms = kDownloadDeadlineMs;
  get.on_start = [this, &app, window, rid, announced,
                  limit](std::optional<int64_t> length) -> std::optional<std::string> {
    // With 1000 bytes in the manifest and 1001 from the server, the download ends here, before any
    // of the body is written.
    if (length && announced && *length != *announced)
      return "o servidor anuncia " + std::to_string(*length) + " bytes e o manifesto " + std::to_string(*announced);
    if (length && *length > limit)
      return "o pacote tem " + std::to_string(*length) + " bytes, acima do limite de " + mib(limit);
    // An announced size was already tested against the free space before the request.
    if (length && !announced)
      for (const fs::path& dir : {downloads_, target_.parent_path()})
        if (auto lack = lacks_space(dir, *length)) return lack;
    emit_progress(app, window, rid, "Started", {{"contentLength", length ? json(*length) : json(nullptr)}});
    return std::nullopt;
  };
  get.on_data = [&app, window, rid, part, verifier, received, limit,
                 announced](const QByteArray& chunk) -> std::optional<std::string> {
    *received += chunk.size();
    // The chunk is counted before it is written, so nothing past the limit reaches the disk: with
    // a limit of 100 and 90 received, a chunk of 20 makes 110 and is refused whole.
    if (*received > limit)
      return announced ? "o pacote excede o tamanho anunciado de " + std::to_string(*announced) + " bytes"
                       : "o pacote excede o limite de " + mib(limit);
    if (auto error = part->write(chunk.constData(), static_cast<size_t>(chunk.size()))) return error;
    verifier->update(reinterpret_cast<const uint8_t*>(chunk.constData()), static_cast<size_t>(chunk.size()));
    // Reports the size of this chunk, not the running total; the page has to add them up.
    emit_progress(app, window, rid, "Progress", {{"chunkLength", chunk.size()}});
    return std::nullopt;
  };
  get.on_done = [this, &app, offer, part, verifier, received, announced, window, rid, then_install,
                 respond](std::optional<std::string> error) {
    const fs::path final_path = downloads_ / kPackageName;
    if (!error) {
      try {
        // on_data stops a body that is too long; this catches one that ended early.
        if (announced && *received != *announced)
          throw update::UpdateError("o pacote tem " + std::to_string(*received) + " bytes, o manifesto anuncia " +
                                    std::to_string(*announced));
        // Comes before the rename, so only a verified file gets the package name.
        verifier->finish();
        if (::fsync(part->fd) != 0 || ::close(part->fd) != 0) {
          part->fd = -1;
          throw update::UpdateError("não foi possível gravar a transferência em " + log_text(part->path.string()));
        }
        // The descriptor is closed; a second close in the destructor could hit another file that
        // was given the same number.
        part->fd = -1;
        if (::rename(part->path.c_str(), final_path.c_str()) != 0)
          throw update::UpdateError("não foi possível guardar o pacote em " + log_text(final_path.string()) + ": " +
                                    std::strerror(errno));
        part->keep = true;
      } catch (const update::UpdateError& e) {
        error = e.what();
      }
    }
    if (error) {
      // Released before the answer, so a retry made in response to it is not refused as already
      // under way.
      end_busy(offer);
      log_startup("Actualização v" + log_text(offer->manifest.version) + " recusada: " + log_text(*error));
      respond(false, *error);
      return;
    }
    offer->package = final_path;
    emit_progress(app, window, rid, "Finished", nullptr);
    // Has to come before install(), which refuses while busy_ is set.
    end_busy(offer);
    if (then_install) {
      install(app, offer, respond);
      return;
    }
    respond(true, nullptr);
  };
  get_streamed(app, std::move(get));
}

// Checks the state, then leaves the slow work to a thread and returns. The answer comes later,
// from post_install_result().
void UpdaterService::install(App& app, const std::shared_ptr<Offer>& offer, Responder respond) {
  const std::string version(update::bare_version(offer->manifest.version));
  if (offer->installed) {
    respond(false, "a actualização v" + version + " já foi instalada; reinicie o Quorvane");
    return;
  }
  if (busy_) {
    respond(false,
            "a actualização v" + std::string(update::bare_version(busy_->manifest.version)) + " já está em curso");
    return;
  }
  if (!offer->package) {
    respond(false, "a actualização v" + version + " ainda não foi descarregada");
    return;
  }
  // With busy_ free, an earlier worker has already posted its result, so this waits only for its
  // last steps. Assigning over a joinable std::thread would terminate the program.
  if (worker_.joinable()) worker_.join();
  busy_ = offer;
  platform::UpdateInstall job;
  job.package = *offer->package;
  job.target = target_;
  job.windows_install_mode = install_mode_;
  // Key and signature are copied here, so the thread does not read members that the command
  // handlers use.
  const update::PublicKey key = *key_;
  const std::string signature = offer->manifest.signature;
  // The bytes put in place are verified again as they are written.
  worker_ = std::thread([this, &app, job, key, signature, offer, respond]() mutable {
    std::optional<std::string> error;
    try {
      // A new verifier, as the one from the download has already been finished. It is built inside
      // the try, so a refusal by its constructor is reported like any other install failure.
      auto verifier = std::make_shared<update::PackageVerifier>(key, signature);
      // Both callbacks share one verifier through the pointer: it cannot be copied, and approve()
      // has to judge the same bytes that inspect() was given.
      job.inspect = [verifier](const uint8_t* d, size_t n) { verifier->update(d, n); };
      job.approve = [verifier] { verifier->finish(); };
      error = platform::install_update(job);
    } catch (...) {
      error = failure_text(std::current_exception());
    }
    // Nothing may leave the thread: an escaping error would end the program.
    try {
      post_install_result(app, offer, job, error, respond);
    } catch (...) {
      log_panic(describe_exception(std::current_exception(), "updater's install thread"));
    }
  });
}

// Runs on the worker thread and only posts. The changes to busy_, the offer and installed_version_
// are made in the posted function, because the command handlers use them without a lock.
void UpdaterService::post_install_result(App& app, const std::shared_ptr<Offer>& offer,
                                         const platform::UpdateInstall& job, const std::optional<std::string>& error,
                                         const Responder& respond) {
  {
    // Captures copies: the parameters are references to objects of the worker's lambda, which may
    // be gone when this runs.
    app.post([this, offer, job, error, respond] {
      end_busy(offer);
      const std::string version(update::bare_version(offer->manifest.version));
      // Installed or not, the package has served: a retry downloads afresh.
      std::error_code ec;
      fs::remove(job.package, ec);
      offer->package.reset();
      if (error) {
        const std::string text = "não foi possível instalar a actualização v" + version + ": " + *error;
        log_startup(log_text(text));
        respond(false, text);
        return;
      }
      offer->installed = true;
      // Raises what current() returns, so later checks compare with this version, and download()
      // refuses it for other offers as well.
      installed_version_ = version;
      log_startup("Actualização v" + log_text(version) + " instalada em " + log_text(job.target.string()));
      respond(true, nullptr);
    });
  }
}

}  // namespace quorvane_lib
