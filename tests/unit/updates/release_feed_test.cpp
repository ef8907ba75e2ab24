/*
 * Checks how release records become an update offer. A fixture signer builds a valid signed record
 * as JSON; tests then change it and see whether parse_release still accepts it against a reference
 * version. Further tests cover version parsing, the choice among several records, the notes and
 * rows made from records, the address that names the latest tag, and digest comparison. Records
 * and addresses are built in memory, so nothing here needs a network.
 */
#include "updates/release_feed.hpp"

#include "fixtures/releases/release_signer.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::updates {
namespace {

using fixtures::ReleaseSigner;

// Used both to build the records and to fill the expected source, so their addresses and signed
// messages agree until a test changes one of them.
const fixtures::ReleaseSite kSite{"korvel-community/korvel-launcher", "github.com", "api.github.com"};
const std::string kAsset = "program bytes";

class ReleaseFeedTest : public ::testing::Test {
protected:
    // The source trusts this signer's key. other_signer makes well-formed signatures with a
    // different key.
    ReleaseSigner signer;
    ReleaseSigner other_signer;
    // Must stay below signer: members are initialised in the order they are declared, and this one
    // reads the signer's public key.
    ReleaseSource source{kSite.repository, kSite.web_host, kSite.api_host, signer.public_key_text()};

    // Returns a record that is valid as it stands, by default one patch version above the 0.8.35
    // that tests pass as the reference.
    json::object record(std::string tag = "v0.8.36") {
        return fixtures::release_record(signer, kSite, {.tag = std::move(tag), .asset = kAsset});
    }
    static std::string digest() { return fixtures::sha256_hex(kAsset); }
    // The record with a body carrying `signature_text` in the signature comment.
    static void set_signature(json::object& r, const std::string& signature_text) {
        // Replaces the whole body, so the signature made by the fixture is gone. The text follows
        // the colon directly, since a space there makes the comment unreadable to the parser.
        r["body"] = "Notes\n<!-- launcher-signature:" + signature_text + " -->";
    }
    // Gives a reference into the record, so changes apply to it directly. The assets array must
    // hold at least one object.
    static json::object& first_asset(json::object& r) { return r["assets"].as_array()[0].as_object(); }
};

// A version has one spelling: a small v and three decimal numbers, without signs, leading zeros or
// anything around them. Each number has to fit 32 bits, so 4294967295 is read, while 4294967296 is
// refused instead of wrapping round to 0.
TEST_F(ReleaseFeedTest, ReadsVersionsOnlyInTheirOneWrittenForm) {
    struct Case {
        std::string text;
        std::optional<Version> version;
    };
    const Case cases[] = {
        {"v0.8.35", Version{0, 8, 35}},
        {"v4294967295.0.0", Version{4294967295u, 0, 0}},
        {"v10.20.30", Version{10, 20, 30}},
        {"v1.02.3", std::nullopt},
        {"v4294967296.0.0", std::nullopt},
        {"v+1.2.3", std::nullopt},
        {"v-1.2.3", std::nullopt},
        {"v1.2", std::nullopt},
        {"v1.2.3.4", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"1.2.3", std::nullopt},
        {"v1.2.3-beta", std::nullopt},
        {"v1..3", std::nullopt},
        {"v1.2.3 ", std::nullopt},
        {" v1.2.3", std::nullopt},
        {"v", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_release_version(c.text), c.version) << c.text;
    EXPECT_EQ(running_version(), (Version{0, 8, 35}));
    // Parts compare as numbers; compared as text, 0.10.0 would come before 0.9.9.
    EXPECT_GT((Version{0, 10, 0}), (Version{0, 9, 9}));
}

// Each row applies one mutation to a fresh valid record and states whether parse_release may still
// take it. Keep a new row to one change, so that a refusal has one possible cause.
TEST_F(ReleaseFeedTest, AcceptsOnlyPublishedNewerSignedRecordsWithTheExpectedAsset) {
    using Mutation = std::function<void(json::object&)>;
    struct Case {
        std::string name;
        Mutation mutate;
        bool accepted;
    };
    // Builds a mutation that signs the given message with the right key. The signature itself is
    // then genuine, and a refusal shows that the signed words were compared with the record. The
    // message is captured by value because the inner lambda runs later.
    const auto resign = [this](const std::string& message) {
        return [this, message](json::object& r) { set_signature(r, signer.sign(message)); };
    };
    // The signed text joins repository, tag, asset name and digest with bars; the rows below
    // replace one part at a time.
    const std::string message = fixtures::signed_message(kSite, "v0.8.36", digest());
    std::string upper = digest();
    // In ASCII a capital letter lies 32 below its small one, so a (97) becomes A (65). Digits stay
    // as they are.
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    // draft and prerelease must both be present as a real false; null, text or a missing field
    // refuses the record. size must be a JSON integer from 1 to 200000000, so 1.5, "100" and even
    // 1e3 are refused. The digest needs the exact prefix sha256: and 64 hex digits.
    const Case cases[] = {
        {"valid", [](json::object&) {}, true},
        {"draft missing", [](json::object& r) { r.erase("draft"); }, false},
        {"draft null", [](json::object& r) { r["draft"] = nullptr; }, false},
        {"draft true", [](json::object& r) { r["draft"] = true; }, false},
        {"draft as text", [](json::object& r) { r["draft"] = "false"; }, false},
        {"prerelease true", [](json::object& r) { r["prerelease"] = true; }, false},
        {"prerelease missing", [](json::object& r) { r.erase("prerelease"); }, false},
        {"tag not text", [](json::object& r) { r["tag_name"] = 36; }, false},
        {"assets missing", [](json::object& r) { r.erase("assets"); }, false},
        {"assets empty", [](json::object& r) { r["assets"] = json::array(); }, false},
        {"assets an object", [](json::object& r) { r["assets"] = json::object(); }, false},
        {"url in other letter case",
         [](json::object& r) {
             // Differs from the expected address in the letter case of the file name alone, which
             // is enough to refuse it.
             first_asset(r)["browser_download_url"] =
                 "https://github.com/korvel-community/korvel-launcher/releases/download/v0.8.36/korvel-launcher.exe";
         },
         false},
        {"only a later asset has the url",
         [](json::object& r) {
             // The copy is taken before the first asset is changed. An asset with a foreign
             // address is passed over, so the good one behind it is found.
             json::object good = first_asset(r);
             first_asset(r)["browser_download_url"] = "https://github.com/elsewhere/Korvel-Launcher.exe";
             r["assets"].as_array().push_back(good);
         },
         true},
        {"first matching asset is bad, a later one good",
         [](json::object& r) {
             // The first asset with the expected address decides. Its size of 0 refuses the
             // record, and the good copy behind it is not tried.
             json::object good = first_asset(r);
             first_asset(r)["size"] = 0;
             r["assets"].as_array().push_back(good);
         },
         false},
        {"size 0", [](json::object& r) { first_asset(r)["size"] = 0; }, false},
        {"size -1", [](json::object& r) { first_asset(r)["size"] = -1; }, false},
        {"size 200000000", [](json::object& r) { first_asset(r)["size"] = 200'000'000; }, true},
        {"size 200000001", [](json::object& r) { first_asset(r)["size"] = 200'000'001; }, false},
        {"size 1.5", [](json::object& r) { first_asset(r)["size"] = 1.5; }, false},
        {"size 1e3", [](json::object& r) { first_asset(r)["size"] = json::parse("1e3").value(); }, false},
        {"size as text", [](json::object& r) { first_asset(r)["size"] = "100"; }, false},
        {"size missing", [](json::object& r) { first_asset(r).erase("size"); }, false},
        {"digest of 63 digits", [this](json::object& r) { first_asset(r)["digest"] = "sha256:" + digest().substr(1); },
         false},
        {"digest with g", [this](json::object& r) { first_asset(r)["digest"] = "sha256:g" + digest().substr(1); },
         false},
        {"upper-case prefix", [this](json::object& r) { first_asset(r)["digest"] = "SHA256:" + digest(); }, false},
        {"digest missing", [](json::object& r) { first_asset(r).erase("digest"); }, false},
        {"upper-case digest signed as written",
         [&, this](json::object& r) {
             // Capital hex digits are allowed, but the signature covers the digest as written, so
             // the record must be signed again with the same letter case.
             first_asset(r)["digest"] = "sha256:" + upper;
             set_signature(r, signer.sign(fixtures::signed_message(kSite, "v0.8.36", upper)));
         },
         true},
        {"body missing", [](json::object& r) { r.erase("body"); }, false},
        {"body not text", [](json::object& r) { r["body"] = 5; }, false},
        {"no signature comment", [](json::object& r) { r["body"] = "Notes"; }, false},
        {"space after the colon",
         [&, this](json::object& r) { r["body"] = "<!-- launcher-signature: " + signer.sign(message) + " -->"; },
         false},
        {"comment never closed",
         [&, this](json::object& r) { r["body"] = "<!-- launcher-signature:" + signer.sign(message); }, false},
        {"signed over another repository",
         resign(fixtures::signed_message({"someone/else", "github.com", "api.github.com"}, "v0.8.36", digest())),
         false},
        {"signed over another tag", resign(fixtures::signed_message(kSite, "v0.8.37", digest())), false},
        {"signed over another asset name", resign(kSite.repository + "|v0.8.36|Other.exe|sha256:" + digest()), false},
        {"signed over another digest",
         resign(fixtures::signed_message(kSite, "v0.8.36", fixtures::sha256_hex("other"))), false},
        {"signed over the digest in other case", resign(fixtures::signed_message(kSite, "v0.8.36", upper)), false},
        {"signed over the message and a line end", resign(message + "\n"), false},
        {"signed by another key", [&, this](json::object& r) { set_signature(r, other_signer.sign(message)); }, false},
        {"DER with a trailing byte",
         [&, this](json::object& r) {
             // The signature in front is genuine; the extra byte after it must still refuse the
             // record.
             auto der = signer.sign_der(message);
             der.push_back(0);
             set_signature(r, fixtures::base64_encode(der));
         },
         false},
        {"base64 with white space",
         [&, this](json::object& r) {
             // Position 8 lies between two groups of four base64 characters, so a decoder that
             // skips white space would read the signature correctly. The record has to be refused
             // all the same.
             std::string text = signer.sign(message);
             text.insert(8, "\n");
             set_signature(r, text);
         },
         false},
        {"signature not base64", [](json::object& r) { set_signature(r, "not base64!"); }, false},
        {"empty signature", [](json::object& r) { set_signature(r, ""); }, false},
    };
    for (const auto& c : cases) {
        // Mutations change the record in place, so each case needs its own.
        json::object r = record();
        c.mutate(r);
        const auto candidate = parse_release(source, r, Version{0, 8, 35});
        EXPECT_EQ(candidate.has_value(), c.accepted) << c.name;
        // The expected result is read from the row's name: rows that break the draft or prerelease
        // flag must start with that word, and other rows must not. A bad asset or signature does
        // not make a record unpublished.
        EXPECT_EQ(is_published_release(r), !c.name.starts_with("draft") && !c.name.starts_with("prerelease")) << c.name;
    }
}

// The digest arrives without its sha256: prefix and with its letter case kept, and the version
// without its v. The size is the 13 bytes of kAsset.
TEST_F(ReleaseFeedTest, CandidateCarriesTheExpectedUrlTheDigestAsWrittenTheSizeAndVersion) {
    const auto candidate = parse_release(source, record(), Version{0, 8, 35});
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->download_url, fixtures::asset_url(kSite, "v0.8.36"));
    EXPECT_EQ(candidate->sha256_hex, digest());
    EXPECT_EQ(candidate->size, kAsset.size());
    EXPECT_EQ(candidate->version, (Version{0, 8, 36}));
}

// An offer must be strictly newer than the reference, so an equal version is refused. A reference
// of 0.0.0 lets the older 0.8.34 through.
TEST_F(ReleaseFeedTest, ComparesAgainstTheReferenceVersion) {
    EXPECT_FALSE(parse_release(source, record("v0.8.35"), Version{0, 8, 35}));
    EXPECT_FALSE(parse_release(source, record("v0.8.34"), Version{0, 8, 35}));
    EXPECT_TRUE(parse_release(source, record("v0.10.0"), Version{0, 9, 9}));
    EXPECT_TRUE(parse_release(source, record("v0.8.34"), Version{0, 0, 0}));
}

// The key text must match to the character. The bad ones are empty, cut short, followed by a line
// end, led by a space at the right length, or of the right length without holding a key.
TEST_F(ReleaseFeedTest, RefusesEveryRecordWhenTheKeyIsMissingOrMalformed) {
    const std::string key = signer.public_key_text();
    ASSERT_EQ(key.size(), 124u);
    for (const std::string& bad :
         {std::string(), key.substr(0, 120), key + "\n", " " + key.substr(1), std::string(124, 'A')}) {
        ReleaseSource with_key = source;
        with_key.key_text = bad;
        EXPECT_FALSE(parse_release(with_key, record(), Version{0, 8, 35})) << bad;
    }
}

// The unsigned 1.0.0 drops out although it is the highest. The two records for 0.9.0 tie and the
// later one wins; their sizes, 5 and 7 bytes, tell them apart.
TEST_F(ReleaseFeedTest, OffersTheHighestVersionAndTheLaterOfEqualOnes) {
    json::object older = record("v0.8.36");
    json::object newest_first = fixtures::release_record(signer, kSite, {.tag = "v0.9.0", .asset = "first"});
    json::object newest_second = fixtures::release_record(signer, kSite, {.tag = "v0.9.0", .asset = "second!"});
    json::object unsigned_newer =
        fixtures::release_record(signer, kSite, {.tag = "v1.0.0", .asset = "x", .signed_release = false});
    const json::array feed{older, newest_first, unsigned_newer, newest_second};
    const auto picked = pick_offered_release(source, feed, Version{0, 8, 35});
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->version, (Version{0, 9, 0}));
    EXPECT_EQ(picked->size, std::string("second!").size());
    // One record is unsigned and the other older than the reference, so there is no offer, just as
    // with an empty feed.
    EXPECT_FALSE(pick_offered_release(source, json::array{unsigned_newer, record("v0.8.30")}, Version{0, 8, 35}));
    EXPECT_FALSE(pick_offered_release(source, json::array{}, Version{0, 8, 35}));
}

// The text ends at the first "SHA-256" or comment opening, whichever comes first, and white space
// is then trimmed at both ends. A body that starts with a marker gives an empty text.
TEST_F(ReleaseFeedTest, CutsDescriptionsBeforeCommentsAndChecksumSections) {
    struct Case {
        std::string body;
        std::string cut;
    };
    const Case cases[] = {
        {"Notes\n\nSHA-256: abc\n<!-- launcher-signature:xyz -->", "Notes"},
        {"  ## Добавлено\n- одно\n\n", "## Добавлено\n- одно"},
        {"before <!-- hidden --> after SHA-256", "before"},
        {"SHA-256 first <!-- x -->", ""},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_release_body(c.body), c.cut) << c.body;
}

// Rows need a published record, not one that could be offered: the last record is old and has lost
// its signature, yet it stays. A tag is copied whatever its type, a missing date becomes null, and
// a body that is not text becomes empty.
TEST_F(ReleaseFeedTest, RowsKeepPublishedRecordsInFeedOrderWithCopiedValues) {
    json::object a = record("v0.8.36");
    json::object draft = record("v0.8.37");
    draft["draft"] = true;
    json::object b = record("v0.8.30");
    b.erase("published_at");
    b["body"] = 7;
    b["tag_name"] = 30;
    const json::array rows = parse_release_entry(json::array{a, draft, b});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("tag"), "v0.8.36");
    EXPECT_EQ(rows[0].at("date"), "2026-12-01T10:00:00Z");
    EXPECT_EQ(rows[0].at("body"), "Исправления и улучшения");
    EXPECT_EQ(rows[1].at("tag"), 30);
    EXPECT_TRUE(rows[1].at("date").is_null());
    EXPECT_EQ(rows[1].at("body"), "");
}

// The address must begin with the exact tag page, including scheme, host and repository, and the
// rest must be a complete version. A relative address, a longer host name or a slash at the end
// gives no version, as does a missing address.
TEST_F(ReleaseFeedTest, ReadsTheLatestTagOnlyFromTheRepositorysTagPage) {
    const std::string base = "https://github.com/korvel-community/korvel-launcher/releases/tag/";
    struct Case {
        std::optional<std::string> location;
        std::optional<Version> version;
    };
    const Case cases[] = {
        {base + "v0.8.36", Version{0, 8, 36}},
        {std::nullopt, std::nullopt},
        {base + "v0.8", std::nullopt},
        {base + "v0.8.36/", std::nullopt},
        {base + "v0.8.36 ", std::nullopt},
        {base + "v0.8.3\xd0\xb6", std::nullopt},
        {"https://github.com/someone/else/releases/tag/v0.8.36", std::nullopt},
        {"https://github.com/korvel-community/korvel-launcher/releases/v0.8.36", std::nullopt},
        {"http://github.com/korvel-community/korvel-launcher/releases/tag/v0.8.36", std::nullopt},
        {"https://github.com.evil/korvel-community/korvel-launcher/releases/tag/v0.8.36", std::nullopt},
        {"/korvel-community/korvel-launcher/releases/tag/v0.8.36", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(latest_tag_from_location(source, c.location), c.version) << c.location.value_or("<failed>");
}

// Candidates keep the digest as the record wrote it, so the comparison has to ignore letter case.
// The length must match too: a correct beginning is not enough.
TEST_F(ReleaseFeedTest, DigestsCompareInEitherLetterCase) {
    EXPECT_TRUE(same_digest("abcdef01", "ABCDEF01"));
    EXPECT_FALSE(same_digest("abcdef01", "abcdef02"));
    EXPECT_FALSE(same_digest("abcdef01", "abcdef0"));
}

} // namespace
} // namespace korvel::updates
