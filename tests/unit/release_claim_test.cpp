/*
 * Follows a minisign trusted comment from its text to the decision on an installer. The first two
 * tests parse tab-separated name:value fields and compare the claimed application and version with
 * the release on offer. The others sign real bytes with throwaway keys and check that the comment
 * verifies without the installer, that altered or foreign signatures fail, and that legacy ones
 * are refused. Error texts are compared whole, so rewording a message means changing the tables
 * too.
 */
#include "apps_manager/release_claim.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "apps_manager/signature.hpp"
#include "minisign_signer.hpp"
#include "test_files.hpp"
#include "test_host.hpp"

namespace am = apps_manager;

namespace {

TEST(ReleaseClaim, FieldsInAnyOrder) {
  struct Case {
    const char* comment;
    const char* app;  // nullptr: none
    const char* version;
    const char* file;
    const char* error;  // nullptr: parsed
  };
  // Field names match exactly, so "App" and "version " with its space are ignored like unknown
  // names. An empty value counts as absent, and a repeated name is an error even when one of its
  // values would have fitted.
  const Case cases[] = {
      {"timestamp:1700000000\tfile:VORNPOS-3.8.1.run\tapp:vornpos\tversion:3.8.1", "vornpos",
       "3.8.1", "VORNPOS-3.8.1.run", nullptr},
      {"version:3.8.1\tapp:vornoffice", "vornoffice", "3.8.1", nullptr, nullptr},
      // minisign's own comment names the file only; a free text names nothing at all.
      {"timestamp:1700000000\tfile:VORNPOS-3.8.1.run\thashed", nullptr, nullptr,
       "VORNPOS-3.8.1.run", nullptr},
      {"vornpos 3.8.1", nullptr, nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr, nullptr},
      {"app:\tversion:", nullptr, nullptr, nullptr, nullptr},
      // A value may hold a colon; only the first one ends the name.
      {"app:vornpos\tversion:3.8.1:rc", "vornpos", "3.8.1:rc", nullptr, nullptr},
      {"App:vornpos\tversion :3.8.1", nullptr, nullptr, nullptr, nullptr},
      {"app:vornoffice\tapp:vornpos\tversion:3.8.1", nullptr, nullptr, nullptr, "names app twice"},
      {"version:3.6.0\tapp:vornpos\tversion:3.8.1", nullptr, nullptr, nullptr,
       "names version twice"},
      {"file:a.run\tfile:b.run", nullptr, nullptr, nullptr, "names file twice"},
  };
  // Spells out an absent field, so that it differs from an empty string in the comparison and
  // reads clearly in a failure.
  const auto text = [](const std::optional<std::string>& v) { return v.value_or("(none)"); };
  for (const auto& c : cases) {
    const auto claim = am::parse_release_claim(c.comment);
    if (c.error != nullptr) {
      ASSERT_FALSE(claim) << c.comment;
      EXPECT_EQ(claim.error(), c.error);
      // A refused comment has no claim to read, so the field checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(claim) << c.comment << ": " << claim.error();
    EXPECT_EQ(text(claim->app), c.app ? c.app : "(none)") << c.comment;
    EXPECT_EQ(text(claim->version), c.version ? c.version : "(none)") << c.comment;
    EXPECT_EQ(text(claim->file), c.file ? c.file : "(none)") << c.comment;
  }
}

TEST(ReleaseClaim, TheOfferedReleaseIsTheSignedOne) {
  const auto catalogue = am::build_catalogue("https://127.0.0.1:1");
  // The expected messages speak of VORN POS, so this relies on that application coming first in
  // the catalogue.
  const am::ManagedApp& pos = catalogue[0];
  struct Case {
    const char* comment;
    // The version the release itself names; nullopt is a release that names none, which is refused
    // even when the signed comment is complete.
    std::optional<std::string> offered;
    const char* error;  // nullptr: accepted
  };
  // An application found in the catalogue is reported by its display name, as vornhub becomes VORN
  // Hub, while an unknown one appears as written in the comment. A comment lacking either the
  // application or the version gets the same message as free text.
  const Case cases[] = {
      {"timestamp:1\tfile:VORNPOS-3.8.1.run\tapp:vornpos\tversion:3.8.1", "3.8.1", nullptr},
      {"version:3.8.1\tapp:vornpos", "3.8.1", nullptr},
      {"app:vornoffice\tversion:3.8.1", "3.8.1",
       "The installer offered for VORN POS is signed for VORN Office."},
      {"app:vornhub\tversion:3.8.1", "3.8.1",
       "The installer offered for VORN POS is signed for VORN Hub."},
      {"app:other\tversion:3.8.1", "3.8.1",
       "The installer offered for VORN POS is signed for other."},
      {"app:vornpos\tversion:3.6.0", "3.8.1",
       "The installer offered as VORN POS 3.8.1 is signed as 3.6.0."},
      // Exactly the version offered: another spelling of it is another claim.
      {"app:vornpos\tversion:3.8.1.0", "3.8.1",
       "The installer offered as VORN POS 3.8.1 is signed as 3.8.1.0."},
      {"app:vornpos\tversion:3.8.1", std::nullopt,
       "The latest release of VORN POS names no version, so its installer cannot be checked."},
      {"timestamp:1\tfile:VORNPOS-3.8.1.run\thashed", "3.8.1",
       "The installer of VORN POS is signed without naming its application and version."},
      {"app:vornpos", "3.8.1",
       "The installer of VORN POS is signed without naming its application and version."},
      {"vornpos 3.8.1", "3.8.1",
       "The installer of VORN POS is signed without naming its application and version."},
      {"app:vornoffice\tapp:vornpos\tversion:3.8.1", "3.8.1",
       "The installer of VORN POS is signed with a comment that names app twice."},
  };
  for (const auto& c : cases) {
    const auto checked = am::check_offered_release(catalogue, pos, c.comment, c.offered);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.comment << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.comment;
      EXPECT_EQ(checked.error(), c.error) << c.comment;
    }
  }
}

TEST(ReleaseClaim, TheCommentVerifiesWithoutTheFile) {
  // Two signers, so that a well-formed signature made with the wrong key can be tried below.
  const test_minisign::Signer key, other;
  const std::string comment = "timestamp:1\tfile:a.run\tapp:vornpos\tversion:3.8.1";
  const std::string sig = key.sign("installer bytes", comment);
  auto verified = am::verified_trusted_comment(sig, key.key_line());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, comment);
  // The signature and the key are also accepted wrapped in a further layer of base64.
  EXPECT_TRUE(am::verified_trusted_comment(test_minisign::base64(sig), key.key_file_base64()));

  std::string forged = sig;
  // The 13 characters are the length of version:3.8.1, and the replacement is just as long, so
  // nothing but the claimed version changes and the signature lines stay as they were.
  forged.replace(forged.find("version:3.8.1"), 13, "version:9.9.9");
  // Tampering, a foreign key, empty text and garbage must all end in the same error, so a caller
  // cannot tell them apart.
  const std::string refused[] = {forged, other.sign("installer bytes", comment), "", "garbage"};
  for (const auto& s : refused) {
    auto r = am::verified_trusted_comment(s, key.key_line());
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error(), am::SIGNATURE_MISMATCH);
  }
}

// A legacy signature covers the whole file, so checking it would mean holding all of it.
TEST(ReleaseClaim, LegacySignaturesOverTheWholeFileAreRefused) {
  TempDir dir;
  const auto file = dir.path / "installer.run";
  test_files::write_file(file, "#!/bin/sh\necho installing\n");
  const test_minisign::Signer key;
  const std::string comment = "app:vornpos\tversion:3.8.1";
  // The last argument asks for the legacy form. The signed bytes equal the file's contents, so the
  // refusal below is due to the form and not to a mismatch.
  const std::string legacy = key.sign("#!/bin/sh\necho installing\n", comment, true);
  const auto whole = am::verify_minisign(file, legacy, key.key_line());
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), am::LEGACY_SIGNATURE);
  const auto comment_only = am::verified_trusted_comment(legacy, key.key_line());
  ASSERT_FALSE(comment_only);
  EXPECT_EQ(comment_only.error(), am::LEGACY_SIGNATURE);
  // The same key, text and comment pass in the hashed form, which leaves the form as the one
  // difference from the refusal above.
  const std::string hashed = key.sign("#!/bin/sh\necho installing\n", comment);
  EXPECT_TRUE(am::verify_minisign(file, hashed, key.key_line()));
  // Changing the file after signing proves that the hashed form still depends on its contents.
  test_files::write_file(file, "#!/bin/sh\necho tampered\n");
  EXPECT_FALSE(am::verify_minisign(file, hashed, key.key_line()));
}

}  // namespace
