#include "services/http_service.h"

#include <QNetworkReply>
#include <QUrl>

#include <gtest/gtest.h>

using namespace quorvane_lib::http_rules;

TEST(HttpRules, MethodsAndHeaderNamesAreTokens) {
  for (const char* ok : {"GET", "POST", "PATCH", "X-Custom_1", "M-SEARCH", "a!#$%&'*+-.^_`|~z"})
    EXPECT_TRUE(is_token(ok)) << ok;
  for (std::string bad : {std::string(), std::string("GET\r\nX: 1"), std::string("GE\0T", 4), std::string("GET /x"),
                          std::string("X:A"), std::string("Ação"), std::string("A\tB"), std::string("(x)")})
    EXPECT_FALSE(is_token(bad)) << bad;
}

TEST(HttpRules, HeaderValuesAreFieldText) {
  for (const char* ok : {"", "Bearer abc.def", "a\tb", "Conceição", "\x80\xff", "~!@#$%^&*()"})
    EXPECT_TRUE(is_field_value(ok)) << ok;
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
  for (const char* name : {"X-Tenant-Slug", "Content-Type", "Cookie2x"})
    EXPECT_FALSE(is_credential_header(name)) << name;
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

TEST(HttpRules, ShownAddressesNeverCarryTheQuery) {
  using quorvane_lib::shown_url;
  using quorvane_lib::shown_url_text;
  EXPECT_EQ(shown_url(QUrl("https://api.example/api/x?token=s3cr3t&tenant=demo#frag")), "https://api.example/api/x");
  EXPECT_EQ(shown_url(QUrl("https://user:pass@api.example/p")), "https://api.example/p");
  EXPECT_EQ(shown_url_text("https://api.example/x?token=s3cr3t"), "https://api.example/x");
  EXPECT_EQ(shown_url_text("not a url\n?token=abc"), "not a url\\n");
  EXPECT_EQ(shown_url_text("https://u:p@h/x?token=1"), "https://h/x");
  EXPECT_LE(shown_url_text(std::string(10000, 'a')).size(), 520u);
}

TEST(HttpRules, TransportErrorsAreInPortuguese) {
  EXPECT_EQ(quorvane_lib::network_error_text(QNetworkReply::RemoteHostClosedError),
            "a ligação foi fechada pelo servidor");
  EXPECT_EQ(quorvane_lib::network_error_text(QNetworkReply::HostNotFoundError), "servidor não encontrado");
  EXPECT_EQ(quorvane_lib::network_error_text(12345), "erro de rede (código 12345)");
}
