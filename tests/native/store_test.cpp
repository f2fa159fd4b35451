/*
 * Tests a JSON key-value store from the file up: KeyValueStore parses, orders and loads it,
 * StoreService answers requests on a thread of its own, and the last test checks the modes of the
 * two log files. Values stay raw JSON text inside a KeyValueStore and become parsed JSON in the
 * service's answers. The submit helper turns the service's callback into a future, so a test can
 * queue several requests and then read the answers in order. Tests on disk create TempAppData
 * before the service, so the service is destroyed before the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "call_debug_log.h"
#include "services/key_value_store.h"
#include "services/store_service.h"
#include "test_support.h"

using namespace quorvane_lib;
using quorvane_test::read_file;
namespace fs = std::filesystem;

namespace {

// Replaces earlier content. The stream is a temporary, closed at the end of the statement, so the
// text is in the file before the next call reads it.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Makes the application folder at once, because tests put files there before a store has run.
struct TempAppData : quorvane_test::TempLocalAppData {
  TempAppData() : TempLocalAppData("quorvane-store") { fs::create_directories(folder()); }
  std::vector<std::string> names(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Pairs in the store's own order, with each value as raw JSON text, so a string keeps its quotes.
std::vector<std::pair<std::string, std::string>> entries(const KeyValueStore& s) {
  std::vector<std::pair<std::string, std::string>> out;
  s.for_each([&](const std::string& k, const std::string& v) { out.emplace_back(k, v); });
  return out;
}

// For example, nested(3) is "[[[]]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(StoreFile, DamageIsReportedByKindAndPlaceOnly) {
  struct Case {
    std::string text, kind;
    size_t offset, line, column;
  };
  // One level too many. The outer object does not count: the limit applies to the value, as the
  // last check of this test shows.
  const std::string deep = "{\"k\":" + nested(kStoreMaxDepth + 1) + "}";
  const std::vector<Case> cases = {
      {"{\"sipPassword\": \"hunter2", "fim inesperado do conteúdo", 24, 1, 25},
      {"{\"nome\": \"Jos\xe9\"}", "bytes que não formam UTF-8 válido", 13, 1, 14},
      {"{\n  \"a\": 1,\n  \"senha\": segredo\n}", "erro de sintaxe JSON", 23, 3, 12},
      {"{\"a\": 1} lixo", "erro de sintaxe JSON", 9, 1, 10},
      {"", "fim inesperado do conteúdo", 0, 1, 1},
      {"  [1, 2]", "o conteúdo não é um objeto JSON", 2, 1, 3},
      {"\"segredo\"", "o conteúdo não é um objeto JSON", 0, 1, 1},
      {deep, "aninhamento acima de 1024 níveis", 5 + kStoreMaxDepth, 1, 6 + kStoreMaxDepth},
  };
  for (const auto& c : cases) {
    KeyValueStore s("x.json");
    // A result means damage; an empty one means the text was accepted.
    auto d = KeyValueStore::parse(c.text, s);
    ASSERT_TRUE(d) << c.text.substr(0, 40);
    EXPECT_EQ(d->kind, c.kind) << c.text.substr(0, 40);
    EXPECT_EQ(d->offset, c.offset) << c.text.substr(0, 40);
    EXPECT_EQ(d->line, c.line) << c.text.substr(0, 40);
    EXPECT_EQ(d->column, c.column) << c.text.substr(0, 40);
    // Stored files can hold passwords, so the description may give kind and place but must not
    // quote the content.
    for (const char* secret : {"hunter2", "segredo", "Jos", "lixo"})
      EXPECT_EQ(d->describe().find(secret), std::string::npos) << d->describe();
  }
  KeyValueStore s("x.json");
  EXPECT_FALSE(KeyValueStore::parse("{\"k\":" + nested(kStoreMaxDepth) + "}", s)) << "the deepest allowed nesting";
}

TEST(StoreFile, ReadsIndentedFilesAndWritesCompactInFirstSetOrder) {
  KeyValueStore s("x.json");
  // Begins with a byte order mark, which the parser has to skip, and names "b" twice.
  const std::string old =
      "\xEF\xBB\xBF{\n  \"b\": {\n    \"z\": 1,\n    \"a\": [\n      2.50,\n      -1e3,\n      18446744073709551615\n  "
      "  ]\n  },\n"
      "  \"a\": \"linha\\nnova \\\"aspas\\\" \\u0001 ção\",\n  \"b\": null,\n  \"c\": {}\n}\n";
  ASSERT_FALSE(KeyValueStore::parse(old, s));
  // A repeated key keeps its first place and its last value, as JSON.parse does.
  EXPECT_EQ(entries(s), (std::vector<std::pair<std::string, std::string>>{
                            {"b", "null"}, {"a", "\"linha\\nnova \\\"aspas\\\" \\u0001 ção\""}, {"c", "{}"}}));
  KeyValueStore t("y.json");
  ASSERT_FALSE(KeyValueStore::parse("{\"n\": {\"z\": 1, \"a\": [2.50, -1e3, 18446744073709551615, true, false]}}", t));
  // Numbers come out exactly as written: 2.50 keeps its zero, and 18446744073709551615, which a
  // double cannot hold exactly, keeps every digit. Only the blanks between tokens go.
  EXPECT_EQ(t.serialize(), "{\"n\":{\"z\":1,\"a\":[2.50,-1e3,18446744073709551615,true,false]}}");
  EXPECT_EQ(s.serialize(), "{\"b\":null,\"a\":\"linha\\nnova \\\"aspas\\\" \\u0001 ção\",\"c\":{}}");
}

TEST(StoreFile, SetEraseAndOrder) {
  KeyValueStore s("x.json");
  for (const char* k : {"a", "b", "c"}) s.set(k, "1");
  // Setting an existing key keeps its place, whereas a key erased and set again goes to the end:
  // a, b, c becomes a, c, b.
  s.set("a", "2");
  EXPECT_TRUE(s.erase("b"));
  EXPECT_FALSE(s.erase("b"));
  s.set("b", "3");
  EXPECT_EQ(s.serialize(), "{\"a\":2,\"c\":1,\"b\":3}");
  ASSERT_TRUE(s.find("c"));
  EXPECT_EQ(*s.find("c"), "1");
  EXPECT_EQ(s.find("zz"), nullptr);
  EXPECT_EQ(s.size(), 3u);
  s.clear();
  EXPECT_EQ(s.serialize(), "{}");
}

TEST(StoreFile, DamagedCopiesGetNamesOfTheirOwnAndTemporariesGo) {
  TempAppData tmp;
  const fs::path file = tmp.folder() / "s.json";
  // Every name the copy could get in the next minutes is taken already.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Starts a second early and runs five minutes ahead, so whichever second the load falls in, its
  // plain name is taken and the copy needs the "-2" ending.
  for (auto s = now - 1; s < now + 300; ++s) write(tmp.folder() / ("s.json.corrupt-" + std::to_string(s)), "antes");
  // Of these three leftovers just the first may be removed: the second has a shorter ending than a
  // temporary's, and the third belongs to another store.
  for (const char* f : {"s.json.tmp-a1B2c3", "s.json.tmp-xy", "t.json.tmp-a1B2c3"}) write(tmp.folder() / f, "{");
  write(file, "{ primeiro");
  KeyValueStore store(file);
  auto r = store.load();
  EXPECT_EQ(r.outcome, KeyValueStore::LoadOutcome::Damaged);
  EXPECT_NE(r.message.find("-2"), std::string::npos) << r.message;
  // Damaged again right after the first load, so the second copy must find yet another free name
  // and not overwrite the first.
  write(file, "{ segundo");
  r = store.load();
  EXPECT_EQ(r.outcome, KeyValueStore::LoadOutcome::Damaged);
  std::vector<std::string> copies;
  for (const auto& name : tmp.names("s.json.corrupt-")) {
    const std::string text = read_file(tmp.folder() / name);
    // The time in the names is not known here, so the new copies are told from the old by content.
    if (text != "antes") copies.push_back(text);
  }
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"{ primeiro", "{ segundo"}));
  EXPECT_EQ(tmp.names("s.json.tmp-"), std::vector<std::string>{"s.json.tmp-xy"});
  EXPECT_EQ(tmp.names("t.json.tmp-"), std::vector<std::string>{"t.json.tmp-a1B2c3"});
  EXPECT_EQ(store.size(), 0u);
}

TEST(StoreFile, WhatCannotBeReadIsLeftAlone) {
  TempAppData tmp;
  fs::create_directories(tmp.folder() / "pasta.json" / "dentro");
  // Opening a FIFO for reading normally blocks until a writer appears, so a load that did not
  // check the file type first could hang here.
  ASSERT_EQ(mkfifo((tmp.folder() / "fila.json").c_str(), 0600), 0);
  for (const char* name : {"pasta.json", "fila.json"}) {
    KeyValueStore store(tmp.folder() / name);
    const auto r = store.load();
    EXPECT_EQ(r.outcome, KeyValueStore::LoadOutcome::Failed) << name;
    EXPECT_NE(r.message.find("não é um arquivo comum"), std::string::npos) << r.message;
  }
  EXPECT_TRUE(fs::is_directory(tmp.folder() / "pasta.json" / "dentro"));
  EXPECT_TRUE(fs::is_fifo(tmp.folder() / "fila.json"));
  // Failed differs from Damaged: nothing is set aside as a corrupt copy and the entry keeps its
  // name.
  EXPECT_TRUE(tmp.names("pasta.json.corrupt-").empty());
}

TEST(StoreService, Names) {
  for (const char* ok : {"quorvane-device.json", "a.json", "notas_2.v1.json", "A1.json"})
    EXPECT_TRUE(StoreService::valid_name(ok)) << ok;
  // Among the refused are logs, the store's own corrupt copies and temporaries, paths leading out
  // of the folder, and names that do not begin with a letter or digit.
  for (const char* bad : {"webview", "startup.log", "call-debug.log", ".window-state.json", "quorvane-device",
                          "../x.json", "a/b.json", "x.json.corrupt-1", "x.json.tmp-Ab3xY9", ".json", "-x.json",
                          "_x.json", "X.JSON", "", "a b.json", "a\\b.json", "ç.json"})
    EXPECT_FALSE(StoreService::valid_name(bad)) << bad;
  // The limit is 128 characters including ".json": 124 + 5 = 129 is refused, 123 + 5 = 128
  // accepted.
  EXPECT_FALSE(StoreService::valid_name(std::string(124, 'a') + ".json"));
  EXPECT_TRUE(StoreService::valid_name(std::string(123, 'a') + ".json"));
}

namespace {

struct Answer {
  bool ok;
  nlohmann::json value;
  // The thread the callback ran on, which tells an answer from the service's thread from one given
  // inside submit.
  std::thread::id thread;
};

std::future<Answer> submit(StoreService& service, const std::string& op, nlohmann::json args) {
  // A promise cannot be copied, but a shared pointer to it can, so the callback stays copyable.
  // The service must answer once: a second call would throw from set_value.
  auto promise = std::make_shared<std::promise<Answer>>();
  CommandRequest req;
  req.command = "store." + op;
  req.args = std::move(args);
  service.submit(op, req, [promise](bool ok, nlohmann::json value) {
    promise->set_value({ok, std::move(value), std::this_thread::get_id()});
  });
  return promise->get_future();
}

}  // namespace

TEST(StoreService, AnswersFromItsOwnThreadAndKeepsOrderOnDisk) {
  TempAppData tmp;
  StoreService service;
  std::vector<std::future<Answer>> sets;
  // Queued without waiting for answers, so many sets can be pending together and their order is
  // put to the test.
  for (int i = 0; i < 2000; ++i)
    sets.push_back(
        submit(service, "set", {{"path", "s.json"}, {"key", "k" + std::to_string(i)}, {"value", {{"i", i}}}}));
  for (auto& f : sets) {
    const Answer a = f.get();
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_NE(a.thread, std::this_thread::get_id());
  }
  auto length = submit(service, "length", {{"path", "s.json"}}).get();
  EXPECT_EQ(length.value, 2000);
  auto got = submit(service, "get", {{"path", "s.json"}, {"key", "k1999"}}).get();
  EXPECT_EQ(got.value, (nlohmann::json{{"exists", true}, {"value", {{"i", 1999}}}}));
  // The ordered type keeps the file's order. Plain nlohmann::json sorts keys as text, which would
  // make k999 the last entry instead of k1999.
  const auto on_disk = nlohmann::ordered_json::parse(read_file(tmp.folder() / "s.json"));
  ASSERT_EQ(on_disk.size(), 2000u);
  EXPECT_EQ(on_disk.begin().key(), "k0");
  EXPECT_EQ(on_disk.back(), (nlohmann::ordered_json{{"i", 1999}}));

  nlohmann::json deep = nullptr;
  // Runs kStoreMaxDepth + 1 times, one array per turn, which is one level over the limit.
  for (size_t i = 0; i <= kStoreMaxDepth; ++i) deep = nlohmann::json::array({deep});
  auto refused = submit(service, "set", {{"path", "s.json"}, {"key", "deep"}, {"value", deep}}).get();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "valor com aninhamento acima de 1024 níveis");

  auto bad = submit(service, "get", {{"path", "startup.log"}, {"key", "k"}}).get();
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.thread, std::this_thread::get_id()) << "a bad name is refused at once";
  // A missing argument is thrown to the caller from submit itself and not delivered as an answer.
  EXPECT_THROW(submit(service, "get", {{"path", "s.json"}}), ArgumentError);
}

TEST(StoreService, PendingWritesLandBeforeStop) {
  TempAppData tmp;
  {
    StoreService service;
    for (int i = 0; i < 100; ++i)
      (void)submit(service, "set", {{"path", "s.json"}, {"key", std::to_string(i)}, {"value", i}});
    // Has to finish the hundred queued sets first. A request made afterwards is still answered,
    // with a failure, so its caller does not wait for ever.
    service.stop();
    auto late = submit(service, "get", {{"path", "s.json"}, {"key", "1"}}).get();
    EXPECT_FALSE(late.ok);
  }
  EXPECT_EQ(nlohmann::json::parse(read_file(tmp.folder() / "s.json")).size(), 100u);
}

// A write that fails undoes what it carried: what was answered with an error is never read
// back, nor written by the next write that succeeds. Reads in the same batch see the same.
TEST(StoreService, AFailedWriteLeavesWhatWasWritten) {
  TempAppData tmp;
  StoreService service;
  const fs::path file = tmp.folder() / "s.json";
  // An argument of {} arrives as null, which becomes an object on this first assignment by key.
  const auto path = [](nlohmann::json args) {
    args["path"] = "s.json";
    return args;
  };
  ASSERT_TRUE(submit(service, "set", path({{"key", "a"}, {"value", 1}})).get().ok);
  // A folder in the file's place: the write's rename fails.
  fs::remove(file);
  fs::create_directories(file / "x");
  // Sent without waiting, so writes and reads may fall into one batch. Each read must show the
  // state before the failed write ahead of it: no b, a still 1, and one entry after the failed
  // clear.
  auto set_b = submit(service, "set", path({{"key", "b"}, {"value", 2}}));
  auto get_b = submit(service, "get", path({{"key", "b"}}));
  auto del_a = submit(service, "delete", path({{"key", "a"}}));
  auto get_a = submit(service, "get", path({{"key", "a"}}));
  auto clear = submit(service, "clear", path({}));
  auto entries = submit(service, "entries", path({}));
  EXPECT_FALSE(set_b.get().ok);
  EXPECT_EQ(get_b.get().value, (nlohmann::json{{"exists", false}, {"value", nullptr}}));
  EXPECT_FALSE(del_a.get().ok);
  EXPECT_EQ(get_a.get().value, (nlohmann::json{{"exists", true}, {"value", 1}}));
  EXPECT_FALSE(clear.get().ok);
  EXPECT_EQ(entries.get().value, nlohmann::json::parse(R"([["a",1]])"));
  fs::remove_all(file);
  ASSERT_TRUE(submit(service, "set", path({{"key", "c"}, {"value", 3}})).get().ok);
  // The file was deleted above, so a can come only from the store's memory; b is absent because
  // its write was undone.
  EXPECT_EQ(nlohmann::json::parse(read_file(file)), nlohmann::json::parse(R"({"a":1,"c":3})"));
  EXPECT_EQ(submit(service, "keys", path({})).get().value, nlohmann::json::parse(R"(["a","c"])"));
}

TEST(PrivateLogs, CreatedAndKeptUserOnly) {
  TempAppData tmp;
  const fs::path startup = tmp.folder() / "startup.log";
  write(startup, "[quorvane] antigo\n");
  ASSERT_EQ(chmod(startup.c_str(), 0644), 0);
  // Opening an old log that others could read must narrow it to 0600 and append to it without
  // losing the old line.
  log_startup("linha");
  EXPECT_EQ(fs::status(startup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(startup), "[quorvane] antigo\n[quorvane] linha\n");

  const fs::path debug = call_debug_log_path();
  // A false result means success here. The first call creates the file, the second narrows an
  // existing one.
  ASSERT_FALSE(ensure_call_debug_log());
  EXPECT_EQ(fs::status(debug).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(chmod(debug.c_str(), 0644), 0);
  ASSERT_FALSE(ensure_call_debug_log());
  EXPECT_EQ(fs::status(debug).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Appending alone, without another ensure call, must narrow the mode as well.
  ASSERT_EQ(chmod(debug.c_str(), 0640), 0);
  ASSERT_FALSE(append_call_debug_line("x"));
  EXPECT_EQ(fs::status(debug).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
