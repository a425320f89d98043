/*
 * Reports what the key may do in its bucket, and carries the three Supabase settings between PCs
 * as an invite code. The connection check and the joining of an invite both end in run_check,
 * which has the rights tried and lets check_answer word the findings. That answer is built in one
 * pass in two forms, fields for a program and lines for the player, so the two agree. Joining
 * stores the new settings before it checks them, while making a code only reads the settings in
 * force.
 */
#include "app/connection_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/invite.h"
#include "app/setup_commands.h"
#include "settings/settings.h"
#include "supabase/connection_check.h"
#include "supabase/storage_client.h"
#include "sync/sync.h"

namespace quindle::app {
namespace {

using supabase::KeyKind;
using supabase::Right;

// The three Supabase settings in force, or why there are none.
Result<Invite> supabase_settings(const SyncConfig& config) {
  // The three optionals are dereferenced on the strength of this test alone, so it must stay
  // first.
  if (sync::uses_supabase(config))
    return Invite{*config.supabase_url, *config.bucket_name, *config.supabase_key};
  // A half-filled setup, such as an address without a key, gets a text about what is missing. Only
  // a setup with none of the three gets the general advice below.
  if (config.supabase_url || config.supabase_key || config.bucket_name)
    return fail(ErrorKind::invalid, sync::missing_storage_text(config));
  return fail(ErrorKind::invalid,
              "Supabase is not set up on this PC \u2013 fill in its address, key and bucket, or "
              "join with an invite code");
}

std::string_view key_word(KeyKind kind) {
  switch (kind) {
    case KeyKind::service_role:
      return "service_role";
    case KeyKind::secret:
      return "secret";
    case KeyKind::anon:
      return "anon";
    case KeyKind::authenticated:
      return "authenticated";
    case KeyKind::publishable:
      return "publishable";
    case KeyKind::unknown:
      // Leaves the switch so that the last return serves both this kind and a value outside the
      // enum.
      break;
  }
  return "unknown";
}

std::string key_line(KeyKind kind) {
  // Begins with a colon because it is appended to the opening words of the two key kinds that
  // bypass policies.
  auto bypass =
      ": it bypasses every policy, so whoever has it may do anything in this project's "
      "storage, delete the bucket included. Friends are better given an anon key with "
      "the policies below.";
  switch (kind) {
    case KeyKind::service_role:
      return std::string("The key is the service_role key") + bypass;
    case KeyKind::secret:
      return std::string("The key is a secret key") + bypass;
    case KeyKind::anon:
      return "The key is the anon key: row-level security policies on storage.objects decide "
             "what it may do.";
    case KeyKind::authenticated:
      return "The key is a signed-in user's token: row-level security policies on "
             "storage.objects decide what it may do.";
    case KeyKind::publishable:
      return "The key is a publishable key: row-level security policies on storage.objects "
             "decide what it may do.";
    case KeyKind::unknown:
      break;
  }
  return "The key's kind cannot be told from it.";
}

// The views point at string literals, so they outlive the struct. check_answer relies on this when
// it keeps a policy word after the loop step that made it.
struct RightWords {
  std::string_view word;    // on the wire
  std::string_view policy;  // the command of the policy that gives it
  std::string_view what;    // what is tried, and what the program needs it for
};

// Listing and reading both need the select policy, so the five rights come down to four policies.
// The wire word for Right::remove is "delete".
RightWords words_of(Right right) {
  switch (right) {
    case Right::list:
      return {"list", "select", "List the bucket (to see what friends uploaded)"};
    case Right::read:
      return {"read", "select", "Read an object (to fetch)"};
    case Right::create:
      return {"create", "insert", "Create an object (a first upload, taking the play session)"};
    case Right::overwrite:
      return {"overwrite", "update",
              "Overwrite an object (every later upload, renewing the play session)"};
    case Right::remove:
      return {"delete", "delete", "Delete an object (ending the play session)"};
  }
  return {};
}

// A text as an SQL string literal and as a quoted identifier.
std::string sql_text(std::string_view text) {
  // Doubling the quote is SQL's own escape: O'Neil becomes 'O''Neil'. Without it, a quote in a
  // bucket name would end the literal early and break the statement the player pastes.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
std::string sql_name(std::string_view text) {
  // The same for identifiers, where the double quote is doubled: a"b becomes "a""b".
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The policy that gives the key's role one command on the bucket's objects.
std::string policy_sql(std::string_view policy, KeyKind kind, std::string_view bucket) {
  // Every kind but authenticated gets the anon role, publishable and unknown keys included. The
  // caller leaves out keys that bypass policies.
  auto role = kind == KeyKind::authenticated ? "authenticated" : "anon";
  auto condition = "(bucket_id = " + sql_text(bucket) + ")";
  auto name = sql_name("Quindle " + std::string(policy) + " " + std::string(bucket));
  // An insert has no existing row to test, so PostgreSQL takes its condition as "with check"; the
  // other commands used here take "using". For select on a bucket named saves and an anon key this
  // gives: create policy "Quindle select saves" on storage.objects for select to anon using
  // (bucket_id = 'saves');
  return "create policy " + name + " on storage.objects for " + std::string(policy) + " to " +
         role + (policy == "insert" ? " with check " : " using ") + condition + ";";
}

Json check_answer(const Invite& settings, const supabase::ConnectionCheck& check) {
  std::vector<std::string> lines = {
      "Supabase " + settings.url + ", bucket \"" + settings.bucket + "\"", key_line(check.key)};
  Json failure = nullptr;
  if (check.failure) {
    failure = {{"text", check.failure->text},
               {"hint", check.failure->hint.empty() ? Json(nullptr) : Json(check.failure->hint)}};
    lines.push_back("The bucket could not be reached: " + check.failure->text);
    if (!check.failure->hint.empty()) lines.push_back(check.failure->hint);
  }
  auto rights = Json::array();
  std::vector<std::string_view> missing;  // the policies to add, each once
  // Starts as false when the bucket could not be reached, so an empty list of rights cannot pass
  // as everything working.
  bool all_work = !check.failure;
  for (const auto& found : check.rights) {
    auto words = words_of(found.right);
    std::string line(words.what);
    // The value has three states. Comparing with true is false both for a refused right and for
    // one that could not be tried.
    if (found.allowed == true) {
      line += ": works";
    } else {
      all_work = false;
      if (found.allowed == false)
        line += ": the key may not \u2013 add a policy for " + std::string(words.policy) +
                " on storage.objects for bucket \"" + settings.bucket + "\"";
      else
        line += ": could not be told \u2013 " + found.detail;
      // A policy can serve two rights: when list and read both fail, select is still added once.
      // Rights that could not be told are counted here too.
      if (std::find(missing.begin(), missing.end(), words.policy) == missing.end())
        missing.push_back(words.policy);
    }
    // Copies the line into the object, so this must come before the move below empties it.
    rights.push_back({{"right", words.word},
                      {"policy", words.policy},
                      {"works", found.allowed ? Json(*found.allowed) : Json(nullptr)},
                      {"detail", found.detail.empty() ? Json(nullptr) : Json(found.detail)},
                      {"line", line}});
    lines.push_back(std::move(line));
  }
  Json sql = nullptr;
  // Policies are offered only if the bucket answered, some right is not known to work, and the key
  // is subject to policies at all. In all other cases "sql" stays null.
  if (!check.failure && !missing.empty() && !supabase::bypasses_policies(check.key)) {
    std::string statements;
    // Puts a line break before each statement but the first, so two missing policies give two
    // lines with no blank one.
    for (auto policy : missing)
      statements +=
          (statements.empty() ? "" : "\n") + policy_sql(policy, check.key, settings.bucket);
    lines.push_back(
        "To let the key do what it may not, paste this into the SQL editor of the Supabase "
        "dashboard:");
    lines.push_back(statements);
    sql = statements;
  }
  // Objects left behind are reported but do not change "ok", which follows from the rights and the
  // failure alone.
  auto left_behind = Json::array();
  for (const auto& name : check.left_behind) {
    left_behind.push_back(name);
    lines.push_back("The check's own object " + name +
                    " could not be removed \u2013 delete it on the Storage page of the dashboard, "
                    "or check again once the key may delete.");
  }
  return Json{{"ok", all_work},
              {"url", settings.url},
              {"bucket", settings.bucket},
              {"key", key_word(check.key)},
              {"failure", failure},
              {"rights", rights},
              {"left_behind", left_behind},
              {"sql", sql},
              {"lines", lines}};
}

// An error here means the check gave no result at all. A failure found by the check is part of its
// result and becomes an answer with "ok" false.
Result<Json> run_check(const Invite& settings) {
  auto check = supabase::check_connection(settings.url, settings.key, settings.bucket);
  if (!check) return fail(check.error());
  return check_answer(settings, *check);
}

}  // namespace

Result<Json> check_connection(const Json&, Progress&) {
  auto config = load_config();
  if (!config) return fail(config.error());
  auto settings = supabase_settings(*config);
  if (!settings) return fail(settings.error());
  return run_check(*settings);
}

// Takes the settings as they stand and does not try them first, so a code can be made from
// settings that do not work.
Result<Json> make_invite(const Json&, Progress&) {
  auto config = load_config();
  if (!config) return fail(config.error());
  auto settings = supabase_settings(*config);
  if (!settings) return fail(settings.error());
  Json warning = nullptr;
  // Only warns: the code is still made and returned.
  if (auto kind = supabase::key_kind(settings->key); supabase::bypasses_policies(kind))
    warning = std::string("This code carries ") +
              (kind == KeyKind::service_role ? "the service_role key" : "a secret key") +
              ", which bypasses every policy: whoever has it may delete the bucket and "
              "everything in it. Share an anon key with policies instead (Check connection "
              "names them).";
  return Json{{"code", invite_code(*settings)}, {"warning", warning}};
}

Result<Json> join_invite(const Json& args, Progress&) {
  auto code = read_text(args, "code", "join_invite");
  if (!code) return fail(code.error());
  // Decoded before the settings are loaded, so a code that does not read leaves this PC as it was.
  auto invite = read_invite_code(*code);
  if (!invite) return fail(invite.error());
  // Settings that cannot be read end the join here. set_config instead starts from empty ones.
  auto config = load_config();
  if (!config) return fail(config.error());
  // Changes a copy, so that store_config gets the old and the new settings side by side. Whatever
  // the code does not carry, such as the save path, keeps its value.
  auto joined = *config;
  joined.supabase_url = invite->url;
  joined.supabase_key = invite->key;
  joined.bucket_name = invite->bucket;
  // Only what the code set is warned about.
  auto stored =
      store_config(*config, joined,
                   std::vector<SettingField>{&SyncConfig::supabase_url, &SyncConfig::supabase_key,
                                             &SyncConfig::bucket_name});
  if (!stored) return fail(stored.error());
  // Runs after the settings are stored: if it fails, the command fails but the new settings stay
  // in place.
  auto check = run_check(*invite);
  if (!check) return fail(check.error());
  return Json{{"message", "Joined bucket \"" + invite->bucket + "\" at " + invite->url + "."},
              {"warnings", (*stored)["warnings"]},
              {"check", *check}};
}

}  // namespace quindle::app
