/*
 * Runs one asynchronous keychain job per request and turns its outcome into a CredentialResult for
 * the caller's callback. Each function creates a job, sets its key, connects to its finished
 * signal and only then starts it, so results come through `done`, not a return value. The
 * functions share no state.
 */
#include "platform/credential_store.h"

#include <qt6keychain/keychain.h>

namespace quorvane_lib::platform {

void credential_read(const QString& service, const QString& key, std::function<void(CredentialResult)> done) {
  auto* job = new QKeychain::ReadPasswordJob(service);
  job->setKey(key);
  QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* j) {
    auto* rj = static_cast<QKeychain::ReadPasswordJob*>(j);
    CredentialResult r;
    if (rj->error() == QKeychain::NoError) {
      r.ok = true;
      r.value = rj->textData();
    } else if (rj->error() == QKeychain::EntryNotFound) {
      // A missing entry is a successful read with `value` left at nullopt, which keeps it distinct
      // from an entry that holds empty text.
      r.ok = true;
    } else {
      r.error = rj->errorString();
    }
    done(r);
  });
  job->start();
}

void credential_write(const QString& service, const QString& key, const QString& value,
                      std::function<void(CredentialResult)> done) {
  auto* job = new QKeychain::WritePasswordJob(service);
  job->setKey(key);
  job->setTextData(value);
  QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* j) {
    CredentialResult r;
    r.ok = j->error() == QKeychain::NoError;
    if (!r.ok) r.error = j->errorString();
    done(r);
  });
  job->start();
}

void credential_delete(const QString& service, const QString& key, std::function<void(CredentialResult)> done) {
  auto* job = new QKeychain::DeletePasswordJob(service);
  job->setKey(key);
  QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* j) {
    CredentialResult r;
    // Deleting an entry that does not exist counts as success, so a repeated delete still reports
    // ok.
    r.ok = j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
    if (!r.ok) r.error = j->errorString();
    done(r);
  });
  job->start();
}

}  // namespace quorvane_lib::platform
