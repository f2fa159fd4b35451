/*
 * Answers proxy queries from a mutex-guarded map keyed by the query's type, protocol, peer and
 * URL, and calls lookup_ when no entry is younger than keep_.
 */
#include "services/proxy_cache.h"

#include <QMutexLocker>

namespace quorvane_lib {

CachedProxyFactory::CachedProxyFactory(Lookup lookup, std::function<Clock::time_point()> now,
                                       std::chrono::milliseconds keep)
    : lookup_(std::move(lookup)), now_(std::move(now)), keep_(keep) {}

QList<QNetworkProxy> CachedProxyFactory::queryProxy(const QNetworkProxyQuery& query) {
  // Everything a proxy rule (a PAC script included) may look at.
  const QString key = QString::number(int(query.queryType())) + QLatin1Char(' ') + query.protocolTag() +
                      QLatin1Char(' ') + query.peerHostName() + QLatin1Char(':') + QString::number(query.peerPort()) +
                      QLatin1Char(' ') + query.url().toString();
  // Taken before the lookup, so a slow lookup uses up part of its own entry's lifetime.
  const Clock::time_point now = now_();
  {
    QMutexLocker lock(&mutex_);
    if (auto it = cache_.find(key); it != cache_.end() && now - it->second.at < keep_) return it->second.proxies;
  }
  // Asked outside the lock: the lookup may take a while.
  QList<QNetworkProxy> proxies = lookup_(query);
  QMutexLocker lock(&mutex_);
  // A full cache first drops its expired entries; if 64 are still fresh it is emptied, so the
  // insert below never takes it past 64.
  if (cache_.size() >= kMaxEntries) {
    std::erase_if(cache_, [&](const auto& e) { return now - e.second.at >= keep_; });
    if (cache_.size() >= kMaxEntries) cache_.clear();
  }
  cache_[key] = Entry{now, proxies};
  return proxies;
}

}  // namespace quorvane_lib
