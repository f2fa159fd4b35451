#pragma once
#include <QMutex>
#include <QNetworkProxyFactory>
#include <chrono>
#include <functional>
#include <map>

namespace quorvane_lib {

// The proxy answer of the usual resolution (the application's proxy, or the system's through
// libproxy), kept a while per destination. libproxy answers every query on a thread of its own
// and reads the system's files each time: for a page that polls every few seconds that was
// most of what a request cost. A changed proxy setting applies within `keep`.
class CachedProxyFactory : public QNetworkProxyFactory {
 public:
  using Clock = std::chrono::steady_clock;
  using Lookup = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery&)>;

  static constexpr std::chrono::seconds kKeep{30};
  static constexpr size_t kMaxEntries = 64;

  explicit CachedProxyFactory(Lookup lookup = &QNetworkProxyFactory::proxyForQuery,
                              std::function<Clock::time_point()> now = &Clock::now,
                              std::chrono::milliseconds keep = kKeep);

  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

 private:
  struct Entry {
    Clock::time_point at;
    QList<QNetworkProxy> proxies;
  };
  Lookup lookup_;
  std::function<Clock::time_point()> now_;
  std::chrono::milliseconds keep_;
  QMutex mutex_;
  std::map<QString, Entry> cache_;
};

}  // namespace quorvane_lib
