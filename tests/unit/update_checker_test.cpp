/*
 * Checks the way to an update notice, from comparing versions through a signed manifest to the
 * event the page receives. The manifest tests build JSON with real signatures and hand it to
 * evaluate_manifest, with 0.1.0 as the running version. The trigger tests replace the network with
 * a ScriptedUpdater, which trigger_check obtains from the factory inside UpdateCheckerState. Two
 * flags of that state steer them: check_in_flight keeps a second check from starting, and
 * update_found ends checking and lets on_frontend_ready send the find again. Results are awaited
 * with drain_until before the host's event list is read.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <condition_variable>

#include "apps_manager/version.hpp"
#include "config/settings.hpp"
#include "minisign_signer.hpp"
#include "monitors/pub_date.hpp"
#include "monitors/update_checker.hpp"
#include "monitors/update_manifest.hpp"
#include "test_host.hpp"

namespace uc = update_checker;

namespace {

// The length sodium reports includes the terminating null that sodium_bin2base64 writes, so the
// last character is dropped. Three bytes give a buffer of 5 and a string of 4.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Made on first use and then shared, so the signatures in the manifests and the public key given
// to evaluate belong together. A Signer constructed elsewhere has a different key.
const test_minisign::Signer& release_key() {
  static const test_minisign::Signer key;
  return key;
}

// The package's signature, base64 as manifests carry it, naming this program at `version`.
std::string signature_for(const std::string& comment) {
  // The signed bytes can be anything: evaluate_manifest is given the manifest and the key but no
  // package, so what counts here is the signature's form and its comment.
  return base64(release_key().sign("package bytes", comment));
}

// Without a comment argument the signature names the same version as the manifest; passing one
// lets the two disagree. The version goes into the JSON as it is, so it must not need escaping.
// The mixed-case address is there for the normalising that NewerVersionGivesTheUpdate expects.
std::string manifest(const std::string& version, const std::string& target = "linux-x86_64",
                     std::optional<std::string> comment = std::nullopt) {
  return R"({"version":")" + version +
         R"(","notes":"Fixes","pub_date":"2025-03-01T09:05:00Z","platforms":{")" + target +
         R"(":{"url":"HTTPS://Updates.Example/pkg/vornhub.deb","signature":")" +
         signature_for(
             comment.value_or("timestamp:1\tfile:vornhub.deb\tapp:vornhub\tversion:" + version)) +
         R"("}}})";
}

// There are three outcomes to tell apart: an error, a success holding nothing when the release is
// not newer, and a success holding the update.
Result<std::optional<uc::UpdateInfo>> evaluate(const std::string& body,
                                               std::string_view target = "linux-x86_64") {
  return uc::evaluate_manifest(body, "0.1.0", target, release_key().key_file_base64());
}

TEST(Semver, PrecedenceIgnoresBuildMetadata) {
  struct Case {
    const char* a;
    const char* b;
    // Empty when one of the two strings is not a semantic version and no order exists.
    std::optional<int> sign;
  };
  // Numeric identifiers compare as numbers, so alpha.2 is below alpha.10, which a comparison of
  // text would reverse. A pre-release is below its own release but above earlier ones: 0.1.1-beta
  // beats 0.1.0. A missing part or a leading zero makes the version invalid.
  const Case cases[] = {
      {"0.2.0", "0.1.0", 1},
      {"0.1.0", "0.1.0", 0},
      {"0.0.9", "0.1.0", -1},
      {"0.1.0-beta", "0.1.0", -1},
      {"0.1.1-beta", "0.1.0", 1},
      {"0.1.0+7", "0.1.0", 0},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-rc.1", "1.0.0-beta", 1},
      {"10.0.0", "9.99.99", 1},
      {"1.0", "0.1.0", std::nullopt},
      {"01.0.0", "0.1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = apps_manager::semver_precedence(c.a, c.b);
    ASSERT_EQ(got.has_value(), c.sign.has_value()) << c.a << " " << c.b;
    if (got) {
      // Reduces the result to -1, 0 or 1, so that only its sign matters: 5 would become 1 - 0 = 1.
      EXPECT_EQ((*got > 0) - (*got < 0), *c.sign) << c.a << " " << c.b;
    }
  }
}

TEST(UpdateManifest, NewerVersionGivesTheUpdate) {
  auto found = evaluate(manifest("v0.2.0"));
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  // Comparing the whole dump fixes the field names and their order as well as the values. The
  // leading "v" is gone from the version, and scheme and host are in lower case while the path is
  // kept.
  EXPECT_EQ(uc::to_json(**found).dump(),
            R"({"version":"0.2.0","currentVersion":"0.1.0","notes":"Fixes",)"
            R"("pubDate":"2025-03-01 9:05:00.0 +00:00:00",)"
            R"("downloadUrl":"https://updates.example/pkg/vornhub.deb","target":"linux-x86_64",)"
            R"("viaSystemUpdates":false})");
}

TEST(UpdateManifest, NoUpdateAndErrors) {
  // Build metadata doesn't count, so 0.1.0+build.5 equals the running version, and the release
  // candidate comes before it. Neither is an error.
  for (const char* same_or_older : {"0.1.0", "0.1.0+build.5", "0.0.9", "0.1.0-rc.1"}) {
    auto r = evaluate(manifest(same_or_older));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value()) << same_or_older;
  }
  // The platform only matters for a newer release.
  auto other = evaluate(manifest("0.2.0", "darwin-aarch64"));
  // This manifest is newer but has an entry for another platform only. The message names the
  // platform that was looked for, not the one found.
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("linux-x86_64"), std::string::npos);
  for (const char* broken : {"", "[]", R"({"version":"two"})", R"({"version":"0.2.0"})",
                             R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"x"}}})",
                             R"({"version":"0.2.0","pub_date":"yesterday","platforms":{}})"}) {
    EXPECT_FALSE(evaluate(broken)) << broken;
  }
}

// Whoever answers the endpoint must not put a text of their own on every till: only a release the
// key's owner signed for this program at that version is announced.
TEST(UpdateManifest, OnlyASignedReleaseOfThisProgramIsAnnounced) {
  // This is a well-formed version with a long pre-release part, so the check of its form lets it
  // through. It is refused because the signed comment says 0.2.0.
  const std::string scam = "9.9.9-call-0800-555-0100";
  const test_minisign::Signer stranger;
  const std::string by_stranger =
      std::string(
          R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://u.example/p",)") +
      R"("signature":")" + base64(stranger.sign("p", "app:vornhub\tversion:0.2.0")) + R"("}}})";
  // The key and the comment are the right ones; only the last argument to sign differs, and that
  // alone gets the signature refused with the same message as a stranger's.
  const std::string legacy =
      std::string(
          R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://u.example/p",)") +
      R"("signature":")" + base64(release_key().sign("p", "app:vornhub\tversion:0.2.0", true)) +
      R"("}}})";
  // The first four carry a valid signature of the release key and fail on what the comment says. A
  // repeated version is refused outright, so there is no question of whether the first or the last
  // one counts.
  const std::pair<std::string, const char*> refused[] = {
      {manifest(scam, "linux-x86_64", "app:vornhub\tversion:0.2.0"),
       "is for version 0.2.0, not 9.9.9-call-0800-555-0100"},
      {manifest("0.2.0", "linux-x86_64", "app:vornpos\tversion:0.2.0"),
       "is for vornpos, not vornhub"},
      {manifest("0.2.0", "linux-x86_64", "timestamp:1\tfile:vornhub.deb\thashed"),
       "names no application and version"},
      {manifest("0.2.0", "linux-x86_64", "app:vornhub\tversion:0.2.0\tversion:9.9.9"),
       "has a trusted comment that names version twice"},
      {by_stranger, "does not verify against the update key"},
      {legacy, "does not verify against the update key"},
  };
  for (const auto& [body, error] : refused) {
    auto r = evaluate(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(),
              std::string("the update manifest's signature for `linux-x86_64` ") + error);
  }
  // Signed or not, a version is at most 64 characters.
  const std::string long_version = "0.2.0-" + std::string(59, 'a');
  auto too_long = evaluate(manifest(long_version));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(),
            "the update manifest's version is not a semantic version of at most 64 characters");
  auto longest = evaluate(manifest("0.2.0-" + std::string(58, 'a')));
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_TRUE(longest->has_value());
}

TEST(UpdateManifest, PublicationDateForm) {
  // The hour loses its leading zero, the fraction loses trailing zeros but keeps one digit, and
  // the offset gains seconds: .1200+02:00 becomes .12 +02:00:00. For a leap second the offset
  // decides: 18:59:60-05:00 is 23:59:60 UTC and accepted, while 23:59:60+01:00 is 22:59:60 UTC and
  // refused.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
      {"2025-03-01T21:05:07.1200+02:00", "2025-03-01 21:05:07.12 +02:00:00"},
      {"2024-02-29t00:00:00.000000001-05:30", "2024-02-29 0:00:00.000000001 -05:30:00"},
      {"2025-02-29T09:05:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T09:05:00", std::nullopt},
      {"2025-03-01T09:05:00.Z", std::nullopt},
      {"2025-03-01T09:05:00+2:00", std::nullopt},
      // A zero offset is written with "+", whichever sign it came with.
      {"2025-03-01T09:05:00-00:00", "2025-03-01 9:05:00.0 +00:00:00"},
      // A leap second, only where it falls at 23:59 UTC, is the last nanosecond before it.
      {"2016-12-31T23:59:60Z", "2016-12-31 23:59:59.999999999 +00:00:00"},
      {"2016-12-31T18:59:60.5-05:00", "2016-12-31 18:59:59.999999999 -05:00:00"},
      {"2016-12-31T23:59:60+01:00", std::nullopt},
      {"2025-03-01T12:00:60Z", std::nullopt},
      {"2025-03-01T09:05:61Z", std::nullopt},
      // Digits below the nanosecond are dropped, not rounded into the seconds.
      {"2025-03-01T09:05:00.1234567899999Z", "2025-03-01 9:05:00.123456789 +00:00:00"},
      {"2025-03-01T09:05:59.9999999999Z", "2025-03-01 9:05:59.999999999 +00:00:00"},
      {"2025-03-01T09:05:00.0000000001Z", "2025-03-01 9:05:00.0 +00:00:00"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(monitors::format_pub_date(text), want) << text;
}

TEST(UpdaterKey, MinisignPublicKeyFile) {
  // A lookup that finds no variable yields the built-in settings, so the default key itself is
  // tested for being readable.
  const auto defaults =
      config::settings_from_env([](const char*) -> const char* { return nullptr; });
  EXPECT_TRUE(uc::check_minisign_public_key(defaults.update_pubkey));
  EXPECT_FALSE(uc::check_minisign_public_key(""));
  // The outer base64 and the two lines are in order here; the key line is too short to hold a key.
  EXPECT_FALSE(uc::check_minisign_public_key(base64("untrusted comment: x\nAAAA\n")));
}

// An updater whose answer the test controls; it can hold the check until released.
struct Scripted {
  std::mutex mutex;
  std::condition_variable cv;
  // While true, check waits, which lets a test act during a running check.
  bool hold = false;
  int builds = 0;
  // Starts as a success without an update, which is different from an error.
  Result<std::optional<uc::UpdateInfo>> answer = std::optional<uc::UpdateInfo>();
  bool build_fails = false;
};

class ScriptedUpdater : public uc::Updater {
 public:
  explicit ScriptedUpdater(Scripted& s) : s_(s) {}
  Result<std::optional<uc::UpdateInfo>> check() override {
    std::unique_lock lock(s_.mutex);
    // Waiting gives up the mutex, so the test can take it to clear hold. The condition is tested
    // first, so a release that came before the wait is not missed.
    s_.cv.wait(lock, [&] { return !s_.hold; });
    return s_.answer;
  }

 private:
  // Borrowed from the test, which waits for its checks to settle before the object goes out of
  // scope.
  Scripted& s_;
};

std::shared_ptr<uc::UpdateCheckerState> manage_state(TestHost& host, Scripted& s) {
  return host.state().manage(
      std::make_shared<uc::UpdateCheckerState>([&s]() -> Result<std::unique_ptr<uc::Updater>> {
        std::lock_guard lock(s.mutex);
        // Counted before the failure branch, so builds is the number of attempts and not of
        // updaters made.
        ++s.builds;
        if (s.build_fails) return Error{"no endpoint"};
        return std::unique_ptr<uc::Updater>(std::make_unique<ScriptedUpdater>(s));
      }));
}

uc::UpdateInfo info() {
  return {"0.2.0", "0.1.0", std::nullopt, std::nullopt, "https://u.example/p", "linux-x86_64"};
}

// Also true when no check has begun, so it says nothing about a result by itself; hence the
// conditions on update_found or builds beside it.
bool settled(const uc::UpdateCheckerState& state) {
  return !state.check_in_flight.load();
}

TEST(UpdateTrigger, NothingBeforeTheStateExists) {
  TempDir tmp;
  TestHost host(tmp.path);
  // With no UpdateCheckerState registered there is no factory to call and no find to repeat, and
  // both calls have to return quietly.
  uc::trigger_check(host, "idle");
  uc::on_frontend_ready(host);
  EXPECT_TRUE(host.events.empty());
}

TEST(UpdateTrigger, OneCheckAtATimeAndNoneAfterAFind) {
  TempDir tmp;
  TestHost host(tmp.path);
  Scripted s;
  // Holding the check makes certain that the second trigger meets a running one, whatever the
  // timing of threads.
  s.hold = true;
  s.answer = std::optional<uc::UpdateInfo>(info());
  auto state = manage_state(host, s);
  uc::trigger_check(host, "startup");
  uc::trigger_check(host, "idle");  // a check is running: nothing
  {
    // Changed under the mutex, because a change between the waiter's test of hold and its sleep
    // would let the notification pass unheard.
    std::lock_guard lock(s.mutex);
    s.hold = false;
  }
  s.cv.notify_all();
  ASSERT_TRUE(host.drain_until([&] { return settled(*state) && state->update_found.load(); }));
  uc::trigger_check(host, "idle");
  ASSERT_TRUE(host.drain_until([&] { return settled(*state); }));
  // Three triggers and one build: the second was stopped by the running check, the third by
  // update_found.
  EXPECT_EQ(s.builds, 1);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "update-available");
  EXPECT_EQ(host.events[0].second, uc::to_json(info()));

  // Found before the page listened: sent once more when it is ready, and only once.
  uc::on_frontend_ready(host);
  uc::on_frontend_ready(host);
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[1], host.events[0]);
}

TEST(UpdateTrigger, FailuresClearTheFlagSoTheNextTriggerRuns) {
  TempDir tmp;
  TestHost host(tmp.path);
  Scripted s;
  s.build_fails = true;
  auto state = manage_state(host, s);
  // The page is ready before anything is found, so the later find reaches it directly and needs no
  // second sending.
  uc::on_frontend_ready(host);
  // Round 0 fails in the factory, round 1 in the check itself, and round 2 finds the update.
  for (int round = 0; round < 3; ++round) {
    if (round == 1) {
      s.build_fails = false;
      s.answer = Error{"timed out"};
    }
    if (round == 2) s.answer = std::optional<uc::UpdateInfo>(info());
    uc::trigger_check(host, "idle");
    // The count proves that this round's trigger ran. Had the failure before it left
    // check_in_flight set, the trigger would be ignored and builds would stay at round.
    ASSERT_TRUE(host.drain_until([&] { return settled(*state) && s.builds == round + 1; }));
  }
  ASSERT_TRUE(host.drain_until([&] { return state->update_found.load(); }));
  // Found after the page was ready: no second event.
  uc::on_frontend_ready(host);
  EXPECT_EQ(host.events.size(), 1u);
}

// The page says it is ready while the find is being announced: it may have missed that event, so
// the find must already be on record for the re-send.
TEST(UpdateTrigger, AFindIsOnRecordBeforeItIsAnnounced) {
  struct ReadyWhileEmitting : TestHost {
    using TestHost::TestHost;
    bool fired = false;
    void emit(std::string_view event, const host::Json& payload) override {
      TestHost::emit(event, payload);
      // The nested call sends the find through this same override. Setting fired on the first pass
      // stops that second emit from announcing readiness again.
      if (!std::exchange(fired, true)) uc::on_frontend_ready(*this);
    }
  };
  TempDir tmp;
  ReadyWhileEmitting host(tmp.path);
  Scripted s;
  s.answer = std::optional<uc::UpdateInfo>(info());
  auto state = manage_state(host, s);
  uc::trigger_check(host, "startup");
  ASSERT_TRUE(host.drain_until([&] { return settled(*state) && state->update_found.load(); }));
  // One event is the announcement and the other the re-send from inside it. If update_found were
  // set only after emitting, the nested call would have nothing to send.
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[1], host.events[0]);
  uc::on_frontend_ready(host);
  EXPECT_EQ(host.events.size(), 2u);
}

}  // namespace

// updateNotice false: the find is known (the health file counts it), the page never hears of it.
TEST(UpdateTrigger, WithoutTheNoticeAFindIsKeptQuiet) {
  TempDir tmp;
  TestHost host(tmp.path);
  Scripted s;
  s.answer = std::optional<uc::UpdateInfo>(info());
  auto state = manage_state(host, s);
  // Set before the trigger, so it already applies when the result arrives.
  state->show_notice = false;
  uc::trigger_check(host, "startup");
  ASSERT_TRUE(host.drain_until([&] { return settled(*state) && state->update_found.load(); }));
  uc::on_frontend_ready(host);
  EXPECT_TRUE(host.events.empty());
}
