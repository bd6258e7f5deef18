/*
 * Checks version comparison, descriptor and manifest parsing, install detection, the status list
 * and signature verification, mostly with tables of an input and its expected result. Install
 * paths are pointed into a temporary folder, so programs installed on the machine do not affect
 * the outcome. The status test gives the catalogue the address of a loopback listener and counts
 * the connections it receives. The signature test creates its keys and signatures by running the
 * minisign command, which therefore has to be installed.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "apps_manager/catalogue.hpp"
#include "apps_manager/descriptor.hpp"
#include "apps_manager/manifest.hpp"
#include "apps_manager/signature.hpp"
#include "apps_manager/status.hpp"
#include "apps_manager/version.hpp"
#include "test_files.hpp"
#include "test_host.hpp"

namespace am = apps_manager;
namespace fs = std::filesystem;

namespace {

using test_files::write_file;

// Two unsigned 64-bit numbers compare by value, so "2" is older than "10" although it sorts later
// as text. Two semantic versions compare by precedence. Any other pair counts as newer as soon as
// the texts differ, with no sense of direction: "1.2" is newer than "1.1" because two parts are no
// semantic version and the texts are unequal.
TEST(IsNewer, ThreeRules) {
  struct Case {
    const char* latest;
    const char* installed;
    bool newer;
  };
  // Build metadata takes part in the comparison here, unlike in standard semantic version
  // precedence: "+build.10" beats "+build.2" because 10 is greater than 2. A leading plus or
  // leading zeros still make a plain number, so "007" equals "7" and is not newer.
  const Case cases[] = {
      {"38", "37", true},
      {"37", "38", false},
      {"+5", "4", true},
      {"007", "7", false},
      {"2", "10", false},
      {"18446744073709551615", "18446744073709551614", true},
      {"1.10.0", "1.9.0", true},
      {"3.8.2", "3.8.1", true},  // the patch number alone
      {"3.8.1", "3.8.2", false},
      {"1.0.0-beta", "1.0.0", false},
      {"1.0.0", "1.0.0-beta", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0+build.2", "1.0.0+build.10", false},
      {"1.0.0+build.10", "1.0.0+build.2", true},
      {"1.0.0+1", "1.0.0", true},
      {"1.0.0+01", "1.0.0+1", true},  // same value: the longer written form sorts later
      {"1.0.0+1", "1.0.0+a", false},  // numeric before alphanumeric
      {"1.0.0+b.1", "1.0.0+b", true},
      {"1.0.0", "1.0.0", false},
      {"3.8.0", "37", true},  // different rules: the texts differ
      {"3.6.0", "37", true},
      {"1.2", "1.1", true},
      {"01.0.0", "1.0.0", true},  // a leading zero is no semantic version
      {"v1.0.0", "v1.0.0", false},
      {"", "", false},
      {"18446744073709551616", "1", true},  // too large for a number: the texts differ
      // pre-release numbers have no 64-bit limit
      {"1.0.0-1", "1.0.0-18446744073709551616", false},
      {"1.0.0-18446744073709551616", "1.0.0-18446744073709551615", true},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", false},
      {"1.0.0-01", "1.0.0-1", true},  // a leading zero is no semantic version: the texts differ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(am::is_newer(c.latest, c.installed), c.newer) << c.latest << " vs " << c.installed;
  }
}

TEST(Descriptor, ValueFromXml) {
  // The second field names the element. The third names an attribute to read; without it the
  // element's text is the value.
  const am::VersionProbe label{"x", "versionLabel", std::nullopt, std::nullopt};
  const am::VersionProbe attr{"x", "versionLabel", "value", std::nullopt};
  struct Case {
    const char* xml;
    const am::VersionProbe* probe;
    std::optional<std::string> value;
  };
  // The value is the trimmed text directly after the start tag, up to the next markup or entity:
  // "4.1&amp;x" gives "4.1", while a leading entity, comment or CDATA section gives nothing.
  // Namespace prefixes are ignored, but case counts. A self-closed element is passed over when
  // text is wanted, as is an element lacking the wanted attribute, whereas an empty start and end
  // pair ends the search.
  const Case cases[] = {
      {"<application><versionLabel>3.7.2</versionLabel></application>", &label, "3.7.2"},
      {"<?xml version=\"1.0\"?>\n<application xmlns=\"http://ns.example/air/3.1\">\n"
       "  <versionLabel>3.7.2</versionLabel></application>",
       &label, "3.7.2"},
      {"<air:application xmlns:air=\"urn:x\"><air:versionLabel>4.0</air:versionLabel>"
       "</air:application>",
       &label, "4.0"},
      {"<a><versionLabel>  4.1  </versionLabel></a>", &label, "4.1"},
      {"<a><versionLabel>\n 4.1\n</versionLabel></a>", &label, "4.1"},
      {"<a><versionLabel/></a>", &label, std::nullopt},
      {"<a><versionLabel></versionLabel></a>", &label, std::nullopt},
      {"<a><versionLabel><![CDATA[4.1]]></versionLabel></a>", &label, std::nullopt},
      {"<a><versionLabel>4.1&amp;x</versionLabel></a>", &label, "4.1"},
      {"<a><versionLabel>&amp;4.1</versionLabel></a>", &label, std::nullopt},
      {"<a><versionLabel>4&#46;1</versionLabel></a>", &label, "4"},
      {"<a><versionLabel><!-- c -->4.1</versionLabel></a>", &label, std::nullopt},
      {"<a><versionLabel><b>4.1</b></versionLabel></a>", &label, std::nullopt},
      // the first element decides, even when it yields nothing
      {"<a><versionLabel/><versionLabel>2</versionLabel></a>", &label, "2"},
      {"<a><versionLabel></versionLabel><versionLabel>2</versionLabel></a>", &label, std::nullopt},
      {"<a><versionLabel>5.0</versionLabel><broken></a>", &label, "5.0"},
      {"<a><broken></a><versionLabel>5.0</versionLabel>", &label, std::nullopt},
      {"<a><VersionLabel>5.0</VersionLabel></a>", &label, std::nullopt},
      {"not xml at all", &label, std::nullopt},
      {"<a><versionLabel value=\"6 &amp; 7\"/></a>", &attr, "6 & 7"},
      {"<a><versionLabel x:value=\"8\" xmlns:x=\"urn:x\">t</versionLabel></a>", &attr, "8"},
      {"<a><versionLabel other=\"1\"/><versionLabel value=\"9\"/></a>", &attr, "9"},
  };
  for (const auto& c : cases) {
    auto r = am::parse_value_from_xml_text(c.xml, *c.probe);
    // Finding no value is a success holding nullopt, even for text that is not XML.
    ASSERT_TRUE(r) << c.xml;
    EXPECT_EQ(*r, c.value) << c.xml;
  }
  // An unreadable file is an error, which keeps it apart from a descriptor without a version.
  auto missing = am::parse_value_from_xml("/nonexistent/application.xml", label);
  EXPECT_FALSE(missing);
}

// Only a mismatched end tag (or markup the document never finishes) breaks a descriptor; what a
// strict parser would also refuse elsewhere in the file must not hide the version.
TEST(Descriptor, OnlyStructureBreaksTheDocument) {
  const am::VersionProbe label{"x", "versionLabel", std::nullopt, std::nullopt};
  const am::VersionProbe attr{"x", "versionLabel", "value", std::nullopt};
  const std::string v = "<versionLabel>3.7.2</versionLabel>";
  struct Case {
    std::string xml;
    const am::VersionProbe* probe;
    std::optional<std::string> value;
  };
  // Most rows put one oddity ahead of a good version element. Quotes hide a closing bracket, so "x
  // > y" does not end its tag, and the DOCTYPE runs on past the one in its quoted entity. In the
  // attribute rows, &#x33; is "3" and &#56; is "8", giving "3.8"; a reference to character 0 voids
  // the value, and of two attributes with the same name the first wins.
  const Case cases[] = {
      {"<a><copyright>&copy; 2020</copyright>" + v + "</a>", &label, "3.7.2"},
      {"\n<?xml version=\"1.0\"?><a>" + v + "</a>", &label, "3.7.2"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a>" + v + "</a>", &label, "3.7.2"},
      {"<a><b x=\"1\" x=\"2\"/>" + v + "</a>", &label, "3.7.2"},
      {"<a><!-- a -- b -->" + v + "</a>", &label, "3.7.2"},
      {"<a><name>\x01 Caf\xe9</name>" + v + "</a>", &label, "3.7.2"},
      {"stray text<a>" + v + "</a>", &label, "3.7.2"},
      {"<first/><a>" + v + "</a>", &label, "3.7.2"},
      {"<!DOCTYPE a [<!ENTITY x \"]>\">]><a>&x;" + v + "</a>", &label, "3.7.2"},
      {"<a><b note=\"x > y\">" + v + "</b></a>", &label, "3.7.2"},
      {"<a><b note=[x>" + v + "</b></a>", &label, "3.7.2"},  // brackets nest only in a DOCTYPE
      {"<a><b/></a></a>" + v, &label, std::nullopt},         // an end tag with nothing open
      {"<a><b></c>" + v + "</a>", &label, std::nullopt},
      {"<a><!-- never closed " + v, &label, std::nullopt},
      // the value itself must be sound
      {"<a><versionLabel>3.7\xff</versionLabel></a>", &label, std::nullopt},
      {"<a><versionLabel value=\"&copy;\"/></a>", &attr, std::nullopt},
      {"<a><versionLabel value=\"&#x33;.&#56;\"/></a>", &attr, "3.8"},
      {"<a><versionLabel value=\"&#0;\"/></a>", &attr, std::nullopt},
      {"<a><versionLabel broken value=\"4\" value=\"5\"/></a>", &attr, "4"},
  };
  for (const auto& c : cases) {
    auto r = am::parse_value_from_xml_text(c.xml, *c.probe);
    // An error and an absent value both become nullopt here, so these rows do not tell which of
    // the two was returned.
    EXPECT_EQ(r ? *r : std::nullopt, c.value) << c.xml;
  }
}

// The value is matched while the document streams in, and reading stops once it is found.
TEST(Descriptor, StopsReadingOnceFound) {
  const am::VersionProbe label{"x", "versionLabel", std::nullopt, std::nullopt};
  // About 60 kB a piece, so the 200 pieces used below make a document of roughly 12 MB.
  const std::string padding = "<pad>" + std::string(60000, 'p') + "</pad>";
  // Serves the pieces in order and counts how many were asked for.
  struct Feed {
    std::vector<std::string> pieces;
    std::size_t served = 0;
    Result<std::string_view> operator()() {
      // An empty view marks the end of the input.
      if (served == pieces.size()) return std::string_view();
      // The view points into the stored string, so the pieces are complete before parsing starts
      // and stay unchanged during it.
      return std::string_view(pieces[served++]);
    }
  };
  Feed early{{"<a><versionLabel>1.2</versionLabel>"}};
  for (int i = 0; i < 200; ++i) early.pieces.push_back(padding);
  // Passed by reference so that the count is kept in this object; a copy of the feed would leave
  // it at 0 here.
  auto first = am::parse_value_from_xml_chunks(std::ref(early), label);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "1.2");
  // The first piece already holds the whole element, so none of the 200 pads may be requested.
  EXPECT_EQ(early.served, 1u);
  // Late in a long document, with tags and text split between pieces.
  Feed late{{"<a>"}};
  for (int i = 0; i < 200; ++i) late.pieces.push_back(padding);
  // The cuts fall inside the start tag, the text and the end tag. The text arrives as "  2." and
  // "5  ", and has to be joined before it is trimmed to "2.5".
  for (const char* piece : {"<versionLa", "bel>  2.", "5  </version", "Label></a>"}) {
    late.pieces.push_back(piece);
  }
  auto last = am::parse_value_from_xml_chunks(std::ref(late), label);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "2.5");
  int failing = 0;
  auto unreadable = am::parse_value_from_xml_chunks(
      [&]() -> Result<std::string_view> {
        // The first call delivers sound markup and the second fails. The parser must pass that
        // failure on instead of reporting that no version was found.
        if (++failing == 1) return std::string_view("<a><b>");
        return Error{"Input/output error"};
      },
      label);
  ASSERT_FALSE(unreadable);
}

TEST(Descriptor, PostProcess) {
  // The text is trimmed and split at the dots, empty parts are dropped, and the first two that
  // remain are joined as text: "3.7.2" gives "37", "12.05" keeps its zero as "1205", and "2..4"
  // gives "24". Trimming covers Unicode spaces too, here a no-break space and an em space. A text
  // without dots comes back whole.
  const std::pair<const char*, const char*> cases[] = {
      {"3.7.2", "37"},  {" 12.05 ", "1205"}, {"2..4", "24"}, {"7", "7"},
      {"beta", "beta"}, {"...", ""},         {"", ""},       {"\u00a03.8\u2003", "38"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(am::apply_post_process(in, am::PostProcess::JoinMajorMinor), out) << in;
  }
  // Without a post-process step the value is returned untouched, outer spaces included.
  EXPECT_EQ(am::apply_post_process(" 3.7.2 ", std::nullopt), " 3.7.2 ");
}

TEST(Descriptor, DetectionAndProbes) {
  TempDir dir;
  const auto opt = dir.path / "opt" / "VORNPOS";
  const auto bin = dir.path / "bin" / "vornpos";
  // The address is needed just to build the catalogue. The entry keeps its own probes, while its
  // paths are replaced by four under the temporary folder.
  am::ManagedApp app = am::build_catalogue("https://127.0.0.1:1")[0];
  app.linux_paths = {(dir.path / "missing").string(), (dir.path / "dangling").string(),
                     opt.string(), bin.string()};
  // A link whose target does not exist must count as not installed, so detection has to look
  // through the link.
  fs::create_symlink(dir.path / "nowhere", dir.path / "dangling");
  EXPECT_EQ(am::detect_install_path(app), std::nullopt);

  write_file(bin, "#!/bin/sh\n");
  EXPECT_EQ(am::detect_install_path(app), bin);
  // An installed file: the descriptor is looked for beside it.
  write_file(dir.path / "bin" / "META-INF/AIR/application.xml",
             "<application><versionNumber>1.0.0</versionNumber></application>");
  EXPECT_EQ(am::probe_installed_value(app, bin, "versionNumber"), "1.0.0");
  // The descriptor is found but has no such element, which gives nullopt like an unknown key does.
  EXPECT_EQ(am::probe_installed_value(app, bin, "versionLabel"), std::nullopt);

  write_file(opt / "META-INF/AIR/application.xml",
             "<application><versionNumber>3.7.2</versionNumber>"
             "<versionLabel>3.7.2</versionLabel></application>");
  // The folder is third in the list and the program file fourth. Both exist now, so the order of
  // the list decides and not the order of creation.
  EXPECT_EQ(am::detect_install_path(app), opt);  // earlier in the list wins
  EXPECT_EQ(am::probe_installed_value(app, opt, "versionLabel"), "3.7.2");
  EXPECT_EQ(am::probe_installed_value(app, opt, "versionNumber"), "3.7.2");
  EXPECT_EQ(am::probe_installed_value(app, opt, "unknownKey"), std::nullopt);
}

// A listener that counts connections, to prove no request is made.
struct Listener {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Without this, accept would block once the queue is empty and connections() would never
    // return.
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Listener() { close(fd); }
  // Empties the queue, so each call counts the connections made since the one before. The kernel
  // completes connections while they wait in the queue, so no thread has to accept them as they
  // arrive.
  int connections() {
    int n = 0;
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++n) close(c);
    return n;
  }
};

TEST(Status, NotInstalledMakesNoRequest) {
  TempDir dir;
  Listener server;
  auto catalogue = am::build_catalogue("https://127.0.0.1:" + std::to_string(server.port));
  // These paths are never created, so each app counts as not installed.
  for (auto& app : catalogue) app.linux_paths = {(dir.path / app.id).string()};
  const auto cards = am::get_apps_with_status(catalogue);
  // The ordered type keeps keys in insertion order, which the comparison of the full text depends
  // on; the plain json type would sort them. Unknown values are written as null and not left out.
  const nlohmann::ordered_json json = cards;
  EXPECT_EQ(json.dump(),
            R"([{"id":"vornpos","name":"VORN POS","description":"invoice register system at )"
            R"(your Point-Of-Sale.","status":{"installed":false,"installed_version":null,)"
            R"("latest_version":null,"installed_version_number":null,"installed_version_label")"
            R"(:null,"latest_version_number":null,"latest_version_label":null,)"
            R"("update_available":false},"install":{"state":"idle","kind":null,"error":null,)"
            R"("revision":0}},{"id":"vornoffice","name":"VORN Office",)"
            R"("description":"the management app for your VORN POS system.","status":)"
            R"({"installed":false,"installed_version":null,"latest_version":null,)"
            R"("installed_version_number":null,"installed_version_label":null,)"
            R"("latest_version_number":null,"latest_version_label":null,"update_available")"
            R"(:false},"install":{"state":"idle","kind":null,"error":null,"revision":0}}])");
  // Even a request that failed in its TLS handshake would have left a connection to count.
  EXPECT_EQ(server.connections(), 0);
}

TEST(Manifest, ShapesAndInstallerUrl) {
  struct Case {
    const char* json;
    bool valid;
    std::optional<std::string> url;
  };
  // The installer address comes from platforms.linux first, then urls.linux, then a top-level
  // "linux" text. A top-level "linux" of another type is ignored, but a wrong type inside
  // platforms or urls refuses the document. An entry for another system is checked too: a windows
  // entry without a url is an error here. An entry may also be an array of url and signature,
  // where the signature may be null but not absent. Repeating a known key is refused.
  const Case cases[] = {
      {"{}", true, std::nullopt},
      {R"({"versionNumber":null,"versionLabel":null,"platforms":null,"urls":null})", true,
       std::nullopt},
      {R"({"platforms":{"linux":{"url":"https://a/p"}},"urls":{"linux":"https://a/u"},)"
       R"("linux":"https://a/t"})",
       true, "https://a/p"},
      {R"({"platforms":{"windows":{"url":"https://a/w"}},"urls":{"linux":"https://a/u"}})", true,
       "https://a/u"},
      {R"({"linux":"https://a/t"})", true, "https://a/t"},
      {R"({"linux":{"url":"https://a/t"}})", true, std::nullopt},
      {R"({"linux":5})", true, std::nullopt},
      {R"({"platforms":{"windows":{"url":"https://a/w"}}})", true, std::nullopt},
      {R"({"platforms":{"linux":{"url":""}}})", true, ""},
      {R"({"platforms":{"linux":["https://a/arr","c2ln"]}})", true, "https://a/arr"},
      {R"({"platforms":{"linux":["https://a/arr",null]}})", true, "https://a/arr"},
      {R"({"platforms":{"linux":{"url":"https://a/p","size":3}},"notes":[1,2]})", true,
       "https://a/p"},
      // invalid documents
      {R"({"platforms":{"windows":{"signature":"x"}},"urls":{"linux":"https://a/u"}})", false,
       std::nullopt},
      {R"({"versionNumber":380})", false, std::nullopt},
      {R"({"versionLabel":"1","versionLabel":"2"})", false, std::nullopt},
      {R"({"platforms":{"linux":{"url":"https://a","url":"https://b"}}})", false, std::nullopt},
      {R"({"urls":["https://a/u"]})", false, std::nullopt},
      {R"({"urls":{"linux":7}})", false, std::nullopt},
      {R"({"platforms":{"linux":["https://a/arr"]}})", false, std::nullopt},
      {R"({"platforms":{"linux":{"url":"https://a","signature":5}}})", false, std::nullopt},
      {R"([])", false, std::nullopt},
      {R"({"versionNumber":"1",)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = am::parse_update_manifest(c.json);
    // The assertion stops at the first mismatch, so the branch below handles expected failures and
    // *m is read just for valid documents.
    ASSERT_EQ(m.ok(), c.valid) << c.json;
    if (!m) {
      // Bad syntax, wrong types and duplicate keys share one message.
      EXPECT_EQ(m.error(), "error decoding response body");
      continue;
    }
    EXPECT_EQ(am::manifest_url_for_current_os(*m), c.url) << c.json;
  }
  auto full = am::parse_update_manifest(
      R"({"versionNumber":" 3.8.0 ","versionLabel":"3.8.1","extra":{"k":1},)"
      R"("platforms":{"linux":{"url":"https://a/p","signature":"c2ln"}}})");
  ASSERT_TRUE(full);
  // Version texts are stored as written; the parser does not trim them.
  EXPECT_EQ(full->version_number, " 3.8.0 ");
  EXPECT_EQ(full->version_label, "3.8.1");
  // Top-level keys the parser does not know are kept in extra with their values.
  EXPECT_EQ(full->extra.at("extra"), nlohmann::json({{"k", 1}}));
  EXPECT_EQ(am::platform_entry_for_current_os(*full)->signature, "c2ln");
}

// A document nested far deeper than any manifest is a decoding error, not a stack overflow in
// whatever later copies or writes it.
TEST(Manifest, DeepNestingIsADecodingError) {
  const auto nested = [](int depth) {
    // The enclosing object is a level of its own: 127 brackets make 128 levels and are accepted,
    // while 128 make 129 and are refused.
    return R"({"versionLabel":"1","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The first depth lies just past the limit. The second shows that refusing a very deep document
  // does not exhaust the stack either.
  for (int depth : {128, 100000}) {
    auto m = am::parse_update_manifest(nested(depth));
    ASSERT_FALSE(m) << depth;
    EXPECT_EQ(m.error(), "error decoding response body");
  }
  auto shallow = am::parse_update_manifest(nested(127));
  ASSERT_TRUE(shallow);
  EXPECT_EQ(shallow->version_label, "1");
}

TEST(Signature, MinisignFiles) {
  TempDir dir;
  const auto run = [&](const std::string& cmd) {
    // Gives 0 when both the change of folder and the command succeed. The tool's output is
    // discarded.
    return std::system(("cd '" + dir.path.string() + "' && " + cmd + " >/dev/null 2>&1").c_str());
  };
  // With -W the secret key has no password, so minisign does not stop to ask for one.
  ASSERT_EQ(run("minisign -G -W -p key.pub -s key.sec"), 0);
  // A second valid key pair, for a signature that is well formed but made by someone else.
  ASSERT_EQ(run("minisign -G -W -p other.pub -s other.sec"), 0);
  write_file(dir.path / "installer.run", "#!/bin/sh\necho installing\n");
  // The text after -t becomes the trusted comment, which the signature file also covers.
  ASSERT_EQ(run("minisign -S -W -s key.sec -m installer.run -t 'vornpos 3.8.1'"), 0);
  auto read = [&](const char* name) {
    std::ifstream in(dir.path / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string sig = read("installer.run.minisig");
  const std::string pub = read("key.pub");
  // The key is on the second line, after the comment. It holds 42 bytes (2 for the algorithm, 8
  // for the key id, 32 for the key), which base64 writes as 56 characters.
  const std::string pub_line = pub.substr(pub.find('\n') + 1, 56);
  const std::string other = read("other.pub");
  const std::string other_line = other.substr(other.find('\n') + 1, 56);
  auto b64 = [](const std::string& text) {
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating NUL, so the result is cut there.
    out.resize(out.find('\0'));
    return out;
  };
  const auto file = dir.path / "installer.run";
  EXPECT_TRUE(am::verify_minisign(file, sig, pub_line));
  // Signature and key are accepted as plain minisign text or as base64 of the whole file. Here
  // both are encoded, comment lines included.
  EXPECT_TRUE(am::verify_minisign(file, b64(sig), b64(pub)));
  EXPECT_FALSE(am::verify_minisign(file, sig, other_line));
  std::string forged_comment = sig;
  // Both texts have 13 characters, so nothing else in the file moves. The installer and its own
  // signature still match; the check fails because a second signature covers the trusted comment.
  forged_comment.replace(forged_comment.find("vornpos 3.8.1"), 13, "vornpos 9.9.9");
  EXPECT_FALSE(am::verify_minisign(file, forged_comment, pub_line));
  EXPECT_FALSE(am::verify_minisign(file, "garbage", pub_line));
  EXPECT_FALSE(am::verify_minisign(file, "", pub_line));
  EXPECT_FALSE(am::verify_minisign(file, sig, ""));
  // Changes the installer after signing. This comes last because the checks above need the
  // original content.
  write_file(file, "#!/bin/sh\necho installing; rm -rf ~\n");
  auto tampered = am::verify_minisign(file, sig, pub_line);
  ASSERT_FALSE(tampered);
  // The exact text matters because it tells the user that the installer was not run.
  EXPECT_EQ(tampered.error(), "The installer's signature does not match; it was not started.");
}

}  // namespace
