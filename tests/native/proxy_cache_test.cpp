#include "services/proxy_cache.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace quorvane_lib;
using namespace std::chrono_literals;

namespace {

struct Fixture {
  CachedProxyFactory::Clock::time_point now{};
  int lookups = 0;
  QNetworkProxy answer{QNetworkProxy::HttpProxy, QStringLiteral("proxy.local"), 3128};
  CachedProxyFactory factory{[this](const QNetworkProxyQuery&) {
                               ++lookups;
                               return QList<QNetworkProxy>{answer};
                             },
                             [this] { return now; }};
  QList<QNetworkProxy> ask(const char* url) {
    return factory.queryProxy(QNetworkProxyQuery(QUrl(QString::fromLatin1(url))));
  }
};

}  // namespace

TEST(CachedProxyFactory, OneLookupPerDestinationWhileFresh) {
  Fixture f;
  const char* poll = "https://api.example.com/api/cc/agents/me/pending-screen-pop";
  for (int i = 0; i < 8; ++i, f.now += 4s) EXPECT_EQ(f.ask(poll).value(0).hostName(), QStringLiteral("proxy.local"));
  EXPECT_EQ(f.lookups, 1);
  // Another destination, or another address on it (a rule may look at the whole address), asks again.
  f.ask("https://other.example.com/api/cc/agents/me/pending-screen-pop");
  f.ask("https://api.example.com/api/auth/login");
  EXPECT_EQ(f.lookups, 3);
}

TEST(CachedProxyFactory, AChangedSettingAppliesOnceTheAnswerIsOld) {
  Fixture f;
  const char* url = "https://api.example.com/api/x";
  f.ask(url);
  f.answer = QNetworkProxy(QNetworkProxy::NoProxy);
  f.now += CachedProxyFactory::kKeep - 1ms;
  EXPECT_EQ(f.ask(url).value(0).type(), QNetworkProxy::HttpProxy);
  f.now += 1ms;
  EXPECT_EQ(f.ask(url).value(0).type(), QNetworkProxy::NoProxy);
  EXPECT_EQ(f.lookups, 2);
}

TEST(CachedProxyFactory, HoldsABoundedNumberOfDestinations) {
  Fixture f;
  for (size_t i = 0; i < 3 * CachedProxyFactory::kMaxEntries; ++i)
    f.factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("https://h%1.example.com/").arg(i))));
  EXPECT_EQ(f.lookups, int(3 * CachedProxyFactory::kMaxEntries));
  // The most recent destination is still held.
  const int before = f.lookups;
  f.factory.queryProxy(QNetworkProxyQuery(
      QUrl(QStringLiteral("https://h%1.example.com/").arg(3 * CachedProxyFactory::kMaxEntries - 1))));
  EXPECT_EQ(f.lookups, before);
}
