#include <gtest/gtest.h>

#include "commands.h"
#include "platform/single_instance.h"
#include "services/registry.h"
#include "shell/app_context.h"
#include "shell/core_commands.h"

using namespace quorvane_lib;
using ordered_json = nlohmann::ordered_json;

TEST(UpdaterManifestUrl, AnswersTheFirstEndpointOrTheConfigurationError) {
  const std::string none = "Plugin updater não configurado.";
  const std::string missing = "Campo plugins.updater.endpoints ausente.";
  const std::string empty = "Nenhum endpoint de updater configurado.";
  struct Case {
    const char* name;
    const char* plugins;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"empty section", R"({})", "", none},
      {"other plugins only", R"({"deep-link": {"desktop": {"schemes": ["quorvane"]}}})", "", none},
      {"name differs in case", R"({"Updater": {"endpoints": ["https://a/m.json"]}})", "", none},
      {"no endpoints", R"({"updater": {"pubkey": "k"}})", "", missing},
      {"updater not an object", R"({"updater": ["https://a/m.json"]})", "", missing},
      {"updater null", R"({"updater": null})", "", missing},
      {"endpoints a string", R"({"updater": {"endpoints": "https://a/m.json"}})", "", missing},
      {"endpoints an object", R"({"updater": {"endpoints": {"0": "https://a/m.json"}}})", "", missing},
      {"endpoints empty", R"({"updater": {"endpoints": []}})", "", empty},
      {"first empty, second set", R"({"updater": {"endpoints": ["", "https://b/m.json"]}})", "", empty},
      {"first not a string", R"({"updater": {"endpoints": [7, "https://b/m.json"]}})", "", empty},
      {"first null", R"({"updater": {"endpoints": [null]}})", "", empty},
      {"one endpoint", R"({"updater": {"endpoints": ["https://a/m.json"]}})", "https://a/m.json", ""},
      {"later ones ignored", R"({"updater": {"endpoints": ["https://a/m.json", ""]}})", "https://a/m.json", ""},
  };
  for (const Case& c : cases) {
    const ManifestUrl m = updater_manifest_url(ordered_json::parse(c.plugins));
    EXPECT_EQ(m.url, c.url) << c.name;
    EXPECT_EQ(m.error, c.error) << c.name;
  }
}

TEST(UpdaterManifestUrl, BuiltInConfigurationAnswersTheManifestAddress) {
  const AppContext ctx = build_app_context(EmbeddedAssetSet{});
  const ManifestUrl m = updater_manifest_url(ctx.plugins);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.url.rfind("https://", 0), 0u) << m.url;
  const std::string path = "/quorvane/ombrisel.json";
  EXPECT_TRUE(m.url.size() > path.size() && m.url.compare(m.url.size() - path.size(), path.size(), path) == 0) << m.url;
}

TEST(CommandTable, TheProgramsRowsAreEachRegisteredOnceAndCoverEveryGrant) {
  // The table as the start builds it: the shell's rows, each service's, the application's.
  CommandTable table;
  add_core_commands(table);
  for (auto& service : make_services(nullptr, nullptr)) service->add_commands(table);
  ASSERT_NO_THROW(add_application_commands(table));
  // A name granted to a window but without a row would answer "comando não encontrado".
  const AppContext ctx = build_app_context(EmbeddedAssetSet{});
  ASSERT_FALSE(ctx.grants.allowed().empty());
  for (const auto& [name, entries] : ctx.grants.allowed()) EXPECT_TRUE(table.contains(name)) << name;
  // Registering any feature's rows a second time is refused.
  EXPECT_THROW(add_application_commands(table), std::logic_error);
  EXPECT_THROW(add_core_commands(table), std::logic_error);
}
