#include "services/http_service.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace quorvane_lib::http_rules;

TEST(HttpRules, MethodsAndHeaderNamesAreTokens) {
  for (const char* ok : {"GET", "POST", "PATCH", "X-Custom_1", "M-SEARCH", "a!#$%&'*+-.^_`|~z"}) EXPECT_TRUE(is_token(ok)) << ok;
  for (std::string bad : {std::string(), std::string("GET\r\nX: 1"), std::string("GE\0T", 4), std::string("GET /x"),
                          std::string("X:A"), std::string("Ação"), std::string("A\tB"), std::string("(x)")})
    EXPECT_FALSE(is_token(bad)) << bad;
}

TEST(HttpRules, HeaderValuesAreFieldText) {
  for (const char* ok : {"", "Bearer abc.def", "a\tb", "Conceição", "\x80\xff", "~!@#$%^&*()"}) EXPECT_TRUE(is_field_value(ok)) << ok;
  for (std::string bad : {std::string("a\r\nX: 1"), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
                          std::string("a\x7f"), std::string("\x1b[1m")})
    EXPECT_FALSE(is_field_value(bad)) << bad;
}

TEST(HttpRules, ReservedAndCredentialHeaders) {
  for (const char* name : {"Host", "host", "Connection", "Keep-Alive", "Transfer-Encoding", "TE", "Trailer", "Upgrade",
                           "Proxy-Authorization", "proxy-connection", "Content-Length"})
    EXPECT_TRUE(is_reserved_header(name)) << name;
  for (const char* name : {"Authorization", "Content-Type", "X-Tenant-Slug", "Hosts", "Proxy", "Tex", "Cookie"})
    EXPECT_FALSE(is_reserved_header(name)) << name;
  for (const char* name : {"Authorization", "authorization", "Cookie", "Proxy-Authorization"})
    EXPECT_TRUE(is_credential_header(name)) << name;
  for (const char* name : {"X-Tenant-Slug", "Content-Type", "Cookie2x"}) EXPECT_FALSE(is_credential_header(name)) << name;
  for (const char* name : {"Content-Type", "content-encoding", "Content-Language", "Content-Location"})
    EXPECT_TRUE(is_body_header(name)) << name;
  EXPECT_FALSE(is_body_header("Accept"));
}

TEST(HttpRules, OriginIsSchemeHostAndPort) {
  const QUrl base(QStringLiteral("https://api.example.com/api/x"));
  EXPECT_TRUE(same_origin(base, QUrl(QStringLiteral("https://api.example.com/other?q=1"))));
  EXPECT_TRUE(same_origin(base, QUrl(QStringLiteral("https://API.example.com:443/"))));
  EXPECT_FALSE(same_origin(base, QUrl(QStringLiteral("https://pbx.example.com/api/x"))));
  EXPECT_FALSE(same_origin(base, QUrl(QStringLiteral("http://api.example.com/api/x"))));
  EXPECT_FALSE(same_origin(base, QUrl(QStringLiteral("https://api.example.com:8443/api/x"))));
}
