/*
 * Checks the command table: rows are registered under a name, either returning their answer or
 * sending it through a responder, and invoke runs the row that matches a request. The helper run
 * builds the request and collects the answers, so a test can tell an unknown name from a row that
 * answered, and count how often it did.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "shell/command.h"

using namespace quorvane_lib;
using json = nlohmann::json;

namespace {

// The table's rows only see the handle they are given; a plain struct stands in for the application.
struct Handle {
  int calls = 0;
};
using Table = BasicCommandTable<Handle>;

struct Answer {
  bool ok;
  json value;
};

// Runs `name` and collects what it answered (nothing when the table has no such row).
std::optional<std::vector<Answer>> run(const Table& table, Handle& h, const std::string& name,
                                       json args = json::object()) {
  CommandRequest req;
  req.command = name;
  req.window_label = "main";
  req.args = std::move(args);
  std::vector<Answer> answers;
  // The callback writes to a local vector, so a row used here must answer before invoke returns. A
  // responder kept and called later would reach a vector that no longer exists.
  if (!table.invoke(h, req, [&](bool ok, json value) { answers.push_back({ok, std::move(value)}); }))
    return std::nullopt;
  return answers;
}

}  // namespace

TEST(CommandTable, EveryBodyShapeAnswersOnceAndWhatItThrowsIsItsError) {
  Table t;
  t.add("plain", [](Handle& h, const CommandRequest& req) {
    ++h.calls;
    return json(string_arg(req, "text"));
  });
  t.add("plain_refuses", [](Handle&, const CommandRequest&) -> json { throw CommandError("recusado: motivo"); });
  // Given the text "x" for n, get<int>() throws the JSON library's own type error, not a
  // CommandError.
  t.add("plain_bad_type", [](Handle&, const CommandRequest& req) { return json(req.args.at("n").get<int>()); });
  t.add("plain_fails", [](Handle&, const CommandRequest&) -> json { throw std::runtime_error("avaria"); });
  t.add_async("later", [](Handle&, const CommandRequest&, Responder r) { r(true, "depois"); });
  // Throws without touching its responder, so the one answer the test expects has to come from the
  // table.
  t.add_async("later_refuses", [](Handle&, const CommandRequest&, Responder) { throw CommandError("não agora"); });
  t.add_async("later_argument",
              [](Handle&, const CommandRequest& req, Responder r) { r(true, string_arg(req, "name")); });

  struct Case {
    const char* name;
    json args;
    bool ok;
    json value;
  };
  // A CommandError thrown by a body is passed on word for word, while another exception is
  // prefixed with the command's name.
  const Case cases[] = {
      {"plain", {{"text", "olá"}}, true, "olá"},
      {"plain", json::object(), false, "comando plain: argumento obrigatório \"text\" ausente"},
      {"plain", {{"text", 3}}, false, "comando plain: argumento \"text\" deve ser texto"},
      {"plain_refuses", json::object(), false, "recusado: motivo"},
      {"plain_fails", json::object(), false, "comando plain_fails falhou: avaria"},
      {"later", json::object(), true, "depois"},
      {"later_refuses", json::object(), false, "não agora"},
      {"later_argument", json::object(), false, "comando later_argument: argumento obrigatório \"name\" ausente"},
  };
  Handle h;
  for (const Case& c : cases) {
    const auto answers = run(t, h, c.name, c.args);
    ASSERT_TRUE(answers) << c.name;
    ASSERT_EQ(answers->size(), 1u) << c.name;
    EXPECT_EQ((*answers)[0].ok, c.ok) << c.name;
    EXPECT_EQ((*answers)[0].value, c.value) << c.name;
  }
  // The body of plain ran three times: it counts before reading its argument, so the two refused
  // calls count as well.
  EXPECT_EQ(h.calls, 3);

  // A JSON error inside a body names the command; the library's own text follows.
  const auto bad = run(t, h, "plain_bad_type", {{"n", "x"}});
  ASSERT_TRUE(bad && bad->size() == 1u);
  EXPECT_FALSE((*bad)[0].ok);
  // rfind with position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ((*bad)[0].value.get<std::string>().rfind("comando plain_bad_type: argumentos inválidos (", 0), 0u);
}

// Names match whole and by case: a prefix, a trailing space or a newline finds no row.
TEST(CommandTable, UnknownNamesAreLeftToTheCallerExactly) {
  Table t;
  t.add("show_window", [](Handle&, const CommandRequest&) { return json(nullptr); });
  Handle h;
  for (const char* name : {"Show_window", "show_window ", "show", "", "show_window\n"})
    EXPECT_FALSE(run(t, h, name)) << name;
  // The row answers null, yet the result is set, because an answer of null is still an answer.
  EXPECT_TRUE(run(t, h, "show_window"));
}

// Both kinds of row share one set of names, so add_async is refused for a name taken by add.
TEST(CommandTable, ANameRegisteredTwiceIsRefused) {
  Table t;
  t.add("app.name", [](Handle&, const CommandRequest&) { return json("primeiro"); });
  EXPECT_THROW(t.add("app.name", [](Handle&, const CommandRequest&) { return json("segundo"); }), std::logic_error);
  EXPECT_THROW(t.add_async("app.name", [](Handle&, const CommandRequest&, Responder r) { r(true, "segundo"); }),
               std::logic_error);
  try {
    t.add("app.name", [](Handle&, const CommandRequest&) { return json(nullptr); });
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "comando registado duas vezes: app.name");
  }
  // The first row stays.
  Handle h;
  const auto answers = run(t, h, "app.name");
  ASSERT_TRUE(answers && answers->size() == 1u);
  EXPECT_EQ((*answers)[0].value, "primeiro");
  // Three refused registrations must leave the table with its single row.
  EXPECT_EQ(t.size(), 1u);
}
