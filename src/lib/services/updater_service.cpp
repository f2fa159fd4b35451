#include "services/updater_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>
#include <unistd.h>

#include "log.h"
#include "platform/update_install.h"
#include "services/http_stream.h"
#include "shell/app.h"

namespace quorvane_lib {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

void emit_progress(App& app, const std::string& window, uint64_t rid, const char* event, json data) {
  json payload = {{"rid", rid}, {"event", event}};
  if (!data.is_null()) payload["data"] = std::move(data);
  app.emit_event(UpdaterService::kProgressEvent, payload, window);
}

// The program files are named by version; manifests may write it with a "v".
std::string file_stem(const update::Manifest& m) {
  std::string v = m.version;
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  return "quorvane-" + v;
}

}  // namespace

UpdaterService::UpdaterService() = default;

UpdaterService::~UpdaterService() {
  // An install under way finishes: stopping it half-way gains nothing.
  if (worker_.joinable()) worker_.join();
}

bool UpdaterService::init(App& app) {
  const auto& plugins = app.context().plugins;
  auto it = plugins.find("updater");
  if (it != plugins.end() && it->is_object()) {
    if (auto e = it->find("endpoints"); e != it->end() && e->is_array())
      for (const auto& v : *e)
        if (v.is_string()) endpoints_.push_back(v.get<std::string>());
    if (auto w = it->find("windows"); w != it->end() && w->is_object())
      install_mode_ = w->value("installMode", std::string());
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
  return true;
}

void UpdaterService::add_commands(CommandTable& t) {
  t["updater.check"] = [this](App& app, const CommandRequest& req, Responder r) { check(app, req, std::move(r)); };
  t["updater.download"] = [this](App& app, const CommandRequest& req, Responder r) {
    download(app, req, std::move(r), false);
  };
  t["updater.download_and_install"] = [this](App& app, const CommandRequest& req, Responder r) {
    download(app, req, std::move(r), true);
  };
  t["updater.install"] = [this](App& app, const CommandRequest& req, Responder r) {
    auto offer = offer_for(req);
    if (!offer) {
      r(false, std::string("actualização desconhecida: faça primeiro a verificação"));
      return;
    }
    install(app, offer, std::move(r));
  };
}

std::optional<uint64_t> UpdaterService::scope_for(App& app, const std::string& window) const {
  // The updater reaches the network under the window's own HTTP allow-list.
  return app.context().grants.check("http.fetch", window, true).scope;
}

std::shared_ptr<UpdaterService::Offer> UpdaterService::offer_for(const CommandRequest& req) {
  auto rid = req.args.find("rid");
  if (rid == req.args.end()) throw ArgumentError("comando " + req.command + ": argumento obrigatório \"rid\" ausente");
  if (!rid->is_number_unsigned())
    throw ArgumentError("comando " + req.command + ": argumento \"rid\" deve ser um número inteiro não negativo");
  auto it = offers_.find(rid->get<uint64_t>());
  if (it == offers_.end() || it->second->window != req.window_label) return nullptr;
  return it->second;
}

void UpdaterService::check(App& app, const CommandRequest& req, Responder respond) {
  int timeout_ms = kDefaultCheckTimeoutMs;
  if (auto t = req.args.find("timeout"); t != req.args.end() && !t->is_null()) {
    if (!t->is_number_integer() || t->get<int64_t>() <= 0 || t->get<int64_t>() > 24LL * 3600 * 1000) {
      respond(false, std::string("comando updater.check: argumento \"timeout\" deve ser um número inteiro de milissegundos"));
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
  check_endpoint(app, std::make_shared<std::vector<std::string>>(endpoints_), 0, *scope, timeout_ms, req.window_label,
                 std::move(respond));
}

void UpdaterService::check_endpoint(App& app, std::shared_ptr<std::vector<std::string>> endpoints, size_t index,
                                    uint64_t scope, int timeout_ms, std::string window, Responder respond) {
  auto body = std::make_shared<std::string>();
  StreamedGet get;
  get.url = QUrl(QString::fromStdString((*endpoints)[index]), QUrl::StrictMode);
  get.scope = scope;
  get.deadline_ms = timeout_ms;
  get.on_data = [body](const QByteArray& chunk) -> std::optional<std::string> {
    if (static_cast<int64_t>(body->size() + chunk.size()) > kMaxManifestBytes)
      return "o manifesto de actualização excede " + std::to_string(kMaxManifestBytes / 1024) + " KiB";
    body->append(chunk.constData(), static_cast<size_t>(chunk.size()));
    return std::nullopt;
  };
  get.on_done = [this, &app, endpoints, index, scope, timeout_ms, window, body,
                 respond](std::optional<std::string> error) mutable {
    if (!error) {
      try {
        update::Manifest m = update::parse_manifest_head(*body);
        const auto current = update::parse_version(current_version_);
        if (!current || update::compare_versions(m.parsed, *current) <= 0) {
          // Nothing newer on offer, whatever platforms the manifest lists.
          respond(true, nullptr);
          return;
        }
        update::take_platform_entry(m, update::current_platform());
        const QUrl url(QString::fromStdString(m.url), QUrl::StrictMode);
        if (!url.isValid() || !app.context().grants.url_allowed(scope, url))
          throw update::UpdateError("url do pacote não permitida: " + m.url);
        // A new offer replaces the window's earlier ones and their kept packages.
        for (auto it = offers_.begin(); it != offers_.end();) {
          if (it->second->window == window && !it->second->busy) {
            std::error_code ec;
            if (it->second->package) fs::remove(*it->second->package, ec);
            it = offers_.erase(it);
          } else {
            ++it;
          }
        }
        auto offer = std::make_shared<Offer>();
        offer->rid = next_rid_++;
        offer->window = window;
        offer->manifest = std::move(m);
        const auto& mf = offer->manifest;
        offers_[offer->rid] = offer;
        respond(true, {{"rid", offer->rid},
                       {"currentVersion", current_version_},
                       {"version", mf.version},
                       {"date", mf.pub_date ? json(*mf.pub_date) : json(nullptr)},
                       {"body", mf.notes ? json(*mf.notes) : json(nullptr)},
                       {"rawJson", mf.raw}});
        return;
      } catch (const update::UpdateError& e) {
        error = e.what();
      }
    }
    if (index + 1 < endpoints->size()) {
      check_endpoint(app, endpoints, index + 1, scope, timeout_ms, window, std::move(respond));
      return;
    }
    respond(false, *error);
  };
  get_streamed(app, std::move(get));
}

void UpdaterService::download(App& app, const CommandRequest& req, Responder respond, bool then_install) {
  auto offer = offer_for(req);
  if (!offer) {
    respond(false, std::string("actualização desconhecida: faça primeiro a verificação"));
    return;
  }
  const std::string version = offer->manifest.version;
  if (offer->busy || installing_) {
    respond(false, "a actualização v" + version + " já está em curso");
    return;
  }
  if (offer->installed) {
    respond(false, "a actualização v" + version + " já foi instalada; reinicie o Quorvane");
    return;
  }
  // The signature is read and its key checked before a byte is fetched.
  std::shared_ptr<update::PackageVerifier> verifier;
  try {
    verifier = std::make_shared<update::PackageVerifier>(*key_, offer->manifest.signature);
  } catch (const update::UpdateError& e) {
    respond(false, std::string(e.what()));
    return;
  }
  const auto scope = scope_for(app, req.window_label);
  const QUrl url(QString::fromStdString(offer->manifest.url), QUrl::StrictMode);
  if (!scope || !url.isValid() || !app.context().grants.url_allowed(*scope, url)) {
    respond(false, "url do pacote não permitida: " + offer->manifest.url);
    return;
  }

  std::error_code ec;
  fs::create_directories(downloads_, ec);
  if (!std::any_of(offers_.begin(), offers_.end(), [](const auto& o) { return o.second->busy; })) {
    // Leftovers of an interrupted download are never complete packages.
    for (const auto& entry : fs::directory_iterator(downloads_, ec))
      if (entry.path().extension() == ".part") fs::remove(entry.path(), ec);
  }
  auto file = std::make_shared<QTemporaryFile>(
      QString::fromStdString((downloads_ / (file_stem(offer->manifest) + "-XXXXXX.part")).string()));
  if (!file->open()) {
    respond(false, "não foi possível criar o ficheiro da transferência em " + downloads_.string() + ": " +
                       file->errorString().toStdString());
    return;
  }
  offer->busy = true;
  offer->package.reset();

  const std::string window = req.window_label;
  const uint64_t rid = offer->rid;
  StreamedGet get;
  get.url = url;
  get.scope = *scope;
  get.idle_timeout_ms = kDownloadIdleTimeoutMs;
  get.on_start = [&app, window, rid](std::optional<int64_t> length) {
    emit_progress(app, window, rid, "Started", {{"contentLength", length ? json(*length) : json(nullptr)}});
  };
  get.on_data = [&app, window, rid, file, verifier](const QByteArray& chunk) -> std::optional<std::string> {
    if (file->write(chunk) != chunk.size())
      return "não foi possível gravar a transferência: " + file->errorString().toStdString();
    verifier->update(reinterpret_cast<const uint8_t*>(chunk.constData()), static_cast<size_t>(chunk.size()));
    emit_progress(app, window, rid, "Progress", {{"chunkLength", chunk.size()}});
    return std::nullopt;
  };
  get.on_done = [this, &app, offer, file, verifier, window, rid, then_install,
                 respond](std::optional<std::string> error) {
    const std::string part = file->fileName().toStdString();
    const fs::path final_path = downloads_ / (file_stem(offer->manifest) + ".package");
    if (!error) {
      try {
        verifier->finish();
        if (!file->flush() || ::fsync(file->handle()) != 0)
          throw update::UpdateError("não foi possível gravar a transferência em " + part);
        file->close();
        std::error_code rec;
        fs::rename(part, final_path, rec);
        if (rec) throw update::UpdateError("não foi possível guardar o pacote em " + final_path.string() + ": " + rec.message());
        file->setAutoRemove(false);
      } catch (const update::UpdateError& e) {
        error = e.what();
      }
    }
    if (error) {
      file->remove();
      offer->busy = false;
      log_startup("Actualização v" + offer->manifest.version + " recusada: " + *error);
      respond(false, *error);
      return;
    }
    offer->package = final_path;
    emit_progress(app, window, rid, "Finished", nullptr);
    if (then_install) {
      offer->busy = false;
      install(app, offer, respond);
      return;
    }
    offer->busy = false;
    respond(true, nullptr);
  };
  get_streamed(app, std::move(get));
}

void UpdaterService::install(App& app, const std::shared_ptr<Offer>& offer, Responder respond) {
  const std::string version = offer->manifest.version;
  if (!offer->package) {
    respond(false, "a actualização v" + version + " ainda não foi descarregada");
    return;
  }
  if (offer->busy || installing_) {
    respond(false, "a actualização v" + version + " já está em curso");
    return;
  }
  if (worker_.joinable()) worker_.join();
  offer->busy = true;
  installing_ = true;
  platform::UpdateInstall job;
  job.package = *offer->package;
  job.target = target_;
  job.windows_install_mode = install_mode_;
  const update::PublicKey key = *key_;
  const std::string signature = offer->manifest.signature;
  // The bytes put in place are verified again as they are written.
  worker_ = std::thread([this, &app, job, key, signature, offer, respond]() mutable {
    std::optional<std::string> error;
    try {
      auto verifier = std::make_shared<update::PackageVerifier>(key, signature);
      job.inspect = [verifier](const uint8_t* d, size_t n) { verifier->update(d, n); };
      job.approve = [verifier] { verifier->finish(); };
      error = platform::install_update(job);
    } catch (const std::exception& e) {
      error = e.what();
    }
    app.post([this, offer, job, error, respond] {
      offer->busy = false;
      installing_ = false;
      const std::string version = offer->manifest.version;
      if (error) {
        log_startup("Falha ao instalar a actualização v" + version + ": " + *error);
        respond(false, *error);
        return;
      }
      std::error_code ec;
      fs::remove(job.package, ec);
      offer->package.reset();
      offer->installed = true;
      log_startup("Actualização v" + version + " instalada em " + job.target.string());
      respond(true, nullptr);
    });
  });
}

}  // namespace quorvane_lib
