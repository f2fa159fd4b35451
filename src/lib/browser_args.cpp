/*
 * Builds Chromium switch strings and stores them in the environment. apply_browser_arguments()
 * first completes the kBrowserArgsVar variable through merge_browser_arguments(), then passes its
 * value to add_web_engine_switches(), which folds it into QTWEBENGINE_CHROMIUM_FLAGS with
 * combine_chromium_switches(). This has to happen before Qt WebEngine starts and reads its flags.
 */
#include "browser_args.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

namespace quorvane_lib {

namespace {

constexpr std::string_view kDisableFeatures = "--disable-features=";

// The returned views point into `text`, so its storage must outlive them.
std::vector<std::string_view> split_switches(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string_view switch_name(std::string_view s) { return s.substr(0, s.find('=')); }

}  // namespace

std::optional<std::string> merge_browser_arguments(const char* current) {
  if (!current || !*current || !platform::is_valid_utf8(current)) return std::string(kAutoplayArgs);
  const std::string_view value(current);
  // Any mention of the policy, whatever its value, leaves the whole variable alone, so the feature
  // switch is not added either.
  if (value.find("autoplay-policy") != std::string_view::npos) return std::nullopt;
  return std::string(value) + " " + kAutoplayArgs;
}

std::string combine_chromium_switches(std::string_view first, std::string_view second) {
  const std::vector<std::string_view> a = split_switches(first);
  const std::vector<std::string_view> b = split_switches(second);
  std::vector<std::string_view> kept;
  std::vector<std::string_view> features;  // every disabled feature, in order, once
  bool features_placed = false;
  auto add_features = [&features](std::string_view list) {
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view f = list.substr(0, comma);
      // Starting from true for an empty name drops the gaps in a list such as "A,,B".
      bool seen = f.empty();
      for (std::string_view g : features) seen = seen || g == f;
      if (!seen) features.push_back(f);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  };
  auto take = [&](std::string_view s, bool from_second) {
    if (s.substr(0, kDisableFeatures.size()) == kDisableFeatures) {
      add_features(s.substr(kDisableFeatures.size()));
      if (!features_placed) kept.push_back(kDisableFeatures);  // placeholder, filled below
      features_placed = true;
      return;
    }
    // Only names set in `first` are blocked: repeats within one list stay, and so do words that do
    // not start with "--".
    if (from_second && s.rfind("--", 0) == 0) {
      // Chromium keeps the last value of a repeated switch: one set first wins here.
      for (std::string_view k : a)
        if (switch_name(k) == switch_name(s)) return;
    }
    kept.push_back(s);
  };
  // For example, "--disable-features=A,B --x=1" followed by "--x=2 --disable-features=B,C" gives
  // "--disable-features=A,B,C --x=1".
  for (std::string_view s : a) take(s, false);
  for (std::string_view s : b) take(s, true);

  std::string out;
  for (std::string_view s : kept) {
    if (!out.empty()) out += ' ';
    // Compares addresses, not text: the placeholder is the one entry that points at the constant,
    // since take() keeps no other view with that prefix.
    if (s.data() == kDisableFeatures.data()) {
      out += kDisableFeatures;
      for (size_t i = 0; i < features.size(); ++i) {
        if (i) out += ',';
        out += features[i];
      }
    } else {
      out += s;
    }
  }
  return out;
}

bool apply_browser_arguments() {
  // On nullopt the variable stays as it is, and its present value is still handed to the web
  // engine below.
  if (auto merged = merge_browser_arguments(std::getenv(kBrowserArgsVar))) {
    if (::setenv(kBrowserArgsVar, merged->c_str(), 1) != 0) return false;
  }
  // Qt WebEngine reads its Chromium switches from QTWEBENGINE_CHROMIUM_FLAGS.
  const char* args = std::getenv(kBrowserArgsVar);
  return add_web_engine_switches(args ? args : "");
}

bool add_web_engine_switches(std::string_view switches) {
  const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string flags = combine_chromium_switches(existing ? existing : "", switches);
  return ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1) == 0;
}

}  // namespace quorvane_lib
