#include "platform/credential_store.h"

#include <qt6keychain/keychain.h>
#include <QTimer>
#include <cstdlib>
#include <memory>

namespace quorvane_lib::platform {

namespace {

// The keyring can sit on a prompt ("choose a password for the new keyring")
// or not answer at all; the page gets an error after this long instead of a
// promise that never settles.
constexpr int kAnswerTimeoutMs = 12000;

// Tests shorten the wait with QUORVANE_TEST_CREDENTIAL_TIMEOUT_MS; it can
// only make it shorter.
int answer_timeout_ms() {
  static const int ms = [] {
    const char* v = std::getenv("QUORVANE_TEST_CREDENTIAL_TIMEOUT_MS");
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 && n < kAnswerTimeoutMs ? static_cast<int>(n) : kAnswerTimeoutMs;
  }();
  return ms;
}

QString timeout_text() {
  return QStringLiteral(
             "sem resposta em %1 s (o chaveiro pode estar bloqueado ou à espera de uma senha); "
             "tente novamente")
      .arg(answer_timeout_ms() / 1000.0, 0, 'g', 3);
}

// Starts `job` and answers exactly once: with what `read` makes of the
// finished job, or with the time-out error.
void run_job(QKeychain::Job* job, std::function<CredentialResult(QKeychain::Job*)> read,
             std::function<void(CredentialResult)> done) {
  auto answered = std::make_shared<bool>(false);
  auto* timer = new QTimer(job);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, [answered, done] {
    if (*answered) return;
    *answered = true;
    CredentialResult r;
    r.error = timeout_text();
    done(r);
  });
  QObject::connect(job, &QKeychain::Job::finished, [answered, done, read](QKeychain::Job* j) {
    if (*answered) return;
    *answered = true;
    done(read(j));
  });
  timer->start(answer_timeout_ms());
  job->start();
}

}  // namespace

void credential_read(const QString& service, const QString& key, std::function<void(CredentialResult)> done) {
  auto* job = new QKeychain::ReadPasswordJob(service);
  job->setKey(key);
  run_job(
      job,
      [](QKeychain::Job* j) {
        auto* rj = static_cast<QKeychain::ReadPasswordJob*>(j);
        CredentialResult r;
        if (rj->error() == QKeychain::NoError) {
          r.ok = true;
          r.value = rj->textData();
        } else if (rj->error() == QKeychain::EntryNotFound) {
          r.ok = true;
        } else {
          r.error = rj->errorString();
        }
        return r;
      },
      std::move(done));
}

void credential_write(const QString& service, const QString& key, const QString& value,
                      std::function<void(CredentialResult)> done) {
  auto* job = new QKeychain::WritePasswordJob(service);
  job->setKey(key);
  job->setTextData(value);
  run_job(
      job,
      [](QKeychain::Job* j) {
        CredentialResult r;
        r.ok = j->error() == QKeychain::NoError;
        if (!r.ok) r.error = j->errorString();
        return r;
      },
      std::move(done));
}

void credential_delete(const QString& service, const QString& key, std::function<void(CredentialResult)> done) {
  auto* job = new QKeychain::DeletePasswordJob(service);
  job->setKey(key);
  run_job(
      job,
      [](QKeychain::Job* j) {
        CredentialResult r;
        r.ok = j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
        if (!r.ok) r.error = j->errorString();
        return r;
      },
      std::move(done));
}

}  // namespace quorvane_lib::platform
