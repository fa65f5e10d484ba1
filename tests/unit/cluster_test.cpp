/*
 * Takes a cluster file along its whole path: ClusterSchemaViolations checks the parsed document,
 * getCluster turns a file into a record or the reasons there is none, getEndpoints and
 * getBackendURL build addresses from a record, and HandleCluster and FollowLeader put the
 * resulting address into the settings. The settings are shared by the whole process, so tests that
 * change them start from a default Settings and put one back at the end. Files are written to a
 * folder made for each test, while the address and leader tests build their records in memory.
 */
#include "config/cluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/aggregator_leader.h"
#include "config/cluster_schema.h"
#include "config/cluster_topology.h"
#include "config/etcd_member.h"
#include "config/settings.h"

namespace config {
namespace {

// A cluster file in a folder of its own, removed afterwards.
class ClusterFileFixture : public ::testing::Test {
 protected:
  // mkdtemp writes the folder's real name over the Xs in the buffer it is given, so the string is
  // passed by its own data and only afterwards holds the path to keep.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cluster-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetForTesting(Settings{});
  }
  // rmdir removes only an empty folder, so the file has to go first.
  void TearDown() override {
    std::remove(Path().c_str());
    rmdir(dir_.c_str());
    SetForTesting(Settings{});
  }
  std::string Path() const { return dir_ + "/cluster.json"; }
  // The stream is a temporary that closes at the end of its statement, so the content is on disk
  // before the path is returned. Each call writes to the same path and replaces what an earlier
  // call in the test left there.
  std::string Write(const std::string& content) const {
    std::ofstream(Path()) << content;
    return Path();
  }

 private:
  std::string dir_;
};

// One document with the outcome expected of it; the name also becomes the last part of the test's
// name, so it has to be unique and free of spaces and punctuation.
struct SchemaCase {
  const char* name;
  const char* document;
  const char* violation;  // a piece of the first violation's text; nullptr when the document is valid
};

class ClusterSchemaCases : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(ClusterSchemaCases, ReportsEachViolationWithItsPath) {
  const SchemaCase& c = GetParam();
  const std::vector<std::string> violations = ClusterSchemaViolations(nlohmann::json::parse(c.document));
  // The message is evaluated only when the check fails, and then there is a first violation to
  // show.
  if (c.violation == nullptr) {
    EXPECT_TRUE(violations.empty()) << violations.front();
    return;
  }
  ASSERT_FALSE(violations.empty());
  // The expected piece is looked for in the joined text of the violations, so their order does not
  // matter here, and further violations next to the expected one do not fail the case.
  std::string all;
  for (const std::string& v : violations) all += v + "\n";
  EXPECT_NE(all.find(c.violation), std::string::npos) << all;
}

// The first two documents mark what is allowed: an empty aggregator is enough, an empty leaf is
// accepted and a timeout may be 0. The others break one rule each, and the expected piece is
// mostly the path of the offending value, counted from <root> with array positions from 0, so a
// number as second host name is reported at <root>.hostnames[1].
INSTANTIATE_TEST_SUITE_P(
    Documents, ClusterSchemaCases,
    ::testing::Values(
        SchemaCase{"OnlyAggregator", R"({"aggregator": {}})", nullptr},
        SchemaCase{"EveryMember", R"({
          "hostnames": ["h1", "h2"], "dynamic": true,
          "aggregator": {"node-id": "agg", "port": 6274, "http-port": 6278, "data": "/d", "hostname": "agg",
                         "leaf-conn-timeout": 0, "leaf-recv-timeout": 10, "leaf-send-timeout": 10},
          "stringDictionary": {"node-id": "sd", "data": "/s", "port": 6277, "hostname": "sd", "ssl-cert-file": "c",
                               "ssl-key-file": "k", "cache-string-hash": true},
          "leaves": [{"node-id": "l1", "data": "/l", "port": 6275, "hostname": "l1"}, {}]})",
                   nullptr},
        SchemaCase{"AggregatorMissing", R"({"leaves": []})", "aggregator"},
        SchemaCase{"NotAnObject", R"([{"aggregator": {}}])", "<root>"},
        SchemaCase{"UnknownTopLevelMember", R"({"aggregator": {}, "leader": "x"})", "leader"},
        SchemaCase{"LeafWithStringDictionary", R"({"aggregator": {}, "leaves": [{"stringDictionary": {}}]})",
                   "<root>.leaves[0]"},
        SchemaCase{"UnknownAggregatorMember", R"({"aggregator": {"ssl-cert-file": "c"}})", "<root>.aggregator"},
        SchemaCase{"NegativePort", R"({"aggregator": {"port": -1}})", "<root>.aggregator.port"},
        SchemaCase{"PortAsText", R"({"aggregator": {"http-port": "6278"}})", "<root>.aggregator.http-port"},
        SchemaCase{"FractionalTimeout", R"({"aggregator": {"leaf-recv-timeout": 1.5}})",
                   "<root>.aggregator.leaf-recv-timeout"},
        SchemaCase{"DynamicAsText", R"({"aggregator": {}, "dynamic": "true"})", "<root>.dynamic"},
        SchemaCase{"HostNameNotText", R"({"aggregator": {}, "hostnames": ["h1", 2]})", "<root>.hostnames[1]"},
        SchemaCase{"CacheHashNotBoolean", R"({"aggregator": {}, "stringDictionary": {"cache-string-hash": 1}})",
                   "<root>.stringDictionary.cache-string-hash"},
        SchemaCase{"LeavesNotArray", R"({"aggregator": {}, "leaves": {}})", "<root>.leaves"}),
    [](const auto& info) { return std::string(info.param.name); });

using GetCluster = ClusterFileFixture;

// An absent string dictionary stays an empty optional and absent leaves an empty list, while a
// missing http-port becomes 6278.
TEST_F(GetCluster, AbsentMembersTakeTheirDefaults) {
  const ClusterFile file = getCluster(Write(R"({"aggregator": {"hostname": "agg1"}})"));
  ASSERT_TRUE(file.record);
  EXPECT_FALSE(file.record->Dynamic);
  EXPECT_EQ(file.record->Aggregator.HTTPPort, 6278);
  EXPECT_EQ(file.record->Aggregator.Data, "");
  EXPECT_FALSE(file.record->StringDictionary);
  EXPECT_TRUE(file.record->Leaves.empty());
}

// The string dictionary's "data" member arrives in Path, whereas the aggregator's arrives in Data.
// A host name left out reads as empty text, not as an error.
TEST_F(GetCluster, DecodesEveryNode) {
  const ClusterFile file = getCluster(Write(R"({"dynamic": true, "hostnames": ["h1"],
      "aggregator": {"node-id": "agg", "port": 6274, "http-port": 7000, "data": "/agg", "hostname": "a"},
      "stringDictionary": {"node-id": "sd", "port": 6277, "data": "/sd"},
      "leaves": [{"node-id": "l1", "port": 6275, "hostname": "l", "data": "/l1"}]})"));
  ASSERT_TRUE(file.record);
  const cluster& record = *file.record;
  EXPECT_TRUE(record.Dynamic);
  EXPECT_EQ(record.HostNames, std::vector<std::string>{"h1"});
  EXPECT_EQ(record.Aggregator.NodeID, "agg");
  EXPECT_EQ(record.Aggregator.Port, 6274);
  EXPECT_EQ(record.Aggregator.HTTPPort, 7000);
  EXPECT_EQ(record.Aggregator.Data, "/agg");
  ASSERT_TRUE(record.StringDictionary);
  EXPECT_EQ(record.StringDictionary->Path, "/sd");
  EXPECT_EQ(record.StringDictionary->HostName, "");
  ASSERT_EQ(record.Leaves.size(), 1u);
  EXPECT_EQ(record.Leaves[0].HostName, "l");
  EXPECT_EQ(record.Leaves[0].Port, 6275);
}

// The first call has to come before Write: SetUp makes only the folder, so the file does not exist
// yet. Its message must name the path, so that whoever starts the server can tell which file was
// meant. JSON that breaks off is reported through the same field.
TEST_F(GetCluster, UnreadableOrNotJsonIsReportedWithoutARecord) {
  const ClusterFile missing = getCluster(Path());
  EXPECT_FALSE(missing.record);
  EXPECT_NE(missing.unreadable.find(Path()), std::string::npos) << missing.unreadable;

  const ClusterFile broken = getCluster(Write(R"({"aggregator": )"));
  EXPECT_FALSE(broken.record);
  EXPECT_FALSE(broken.unreadable.empty());
}

// This document is proper JSON that breaks the schema, so the reasons are in violations and
// unreadable stays empty; a caller can tell the two failures apart by these fields.
TEST_F(GetCluster, ABrokenDocumentYieldsViolationsAndNoRecord) {
  const ClusterFile file = getCluster(Write(R"({"aggregator": {}, "leaves": [{"stringDictionary": {}}]})"));
  EXPECT_FALSE(file.record);
  EXPECT_TRUE(file.unreadable.empty());
  EXPECT_FALSE(file.violations.empty());
}

// Endpoints come in the order string dictionary, leaves, aggregator, each with its port lowered by
// 2. The dictionary takes h1 (6277 gives 6275), the first leaf h2 (6275 gives 6273), and the
// second leaf wraps round to h1 (6276 gives 6274). One position per kind of node would give the
// first leaf h1 instead. The aggregator keeps its own name.
TEST(ClusterEndpoints, NodesWithoutHostNameShareOneRoundRobinPosition) {
  cluster record;
  record.HostNames = {"h1", "h2"};
  record.StringDictionary = stringDictionary{.Port = 6277};
  record.Leaves = {leaf{.Port = 6275}, leaf{.Port = 6276}};
  record.Aggregator.HostName = "agg";
  record.Aggregator.Port = 6274;
  std::vector<std::string> hosts;
  for (const util::Url& endpoint : getEndpoints(record)) {
    EXPECT_EQ(endpoint.scheme, "http");
    hosts.push_back(endpoint.host);
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"h1:6275", "h2:6273", "h1:6274", "agg:6272"}));
}

// The port is written as 2379 + 2 to show the step of 2 that getEndpoints takes off again.
TEST(ClusterEndpoints, AbsentStringDictionaryHasNoEndpoint) {
  cluster record;
  record.Aggregator = aggregator{.Port = 2379 + 2, .HostName = "agg"};
  const std::vector<util::Url> endpoints = getEndpoints(record);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].host, "agg:2379");
}

// The first record fails on its leaf, which has no host name and no hostnames list to draw from;
// its aggregator is fine. In the second, port 1 lowered by 2 would be -1. In the third, the slash
// would end the host part of the URL early.
TEST(ClusterEndpoints, NodesWithoutAUsableHostOrPortAreRefused) {
  cluster without_host;
  without_host.Leaves = {leaf{.NodeID = "l1", .Port = 6275}};
  without_host.Aggregator = aggregator{.Port = 6274, .HostName = "agg"};
  EXPECT_THROW(getEndpoints(without_host), UnusableNode);

  cluster port_too_small;
  port_too_small.Aggregator = aggregator{.Port = 1, .HostName = "agg"};
  EXPECT_THROW(getEndpoints(port_too_small), UnusableNode);

  cluster slash_in_host;
  slash_in_host.Aggregator = aggregator{.Port = 6274, .HostName = "agg/x"};
  EXPECT_THROW(getEndpoints(slash_in_host), UnusableNode);
}

// Without the brackets, the port would read as one more group of the address: ::1 with 6272 has to
// become [::1]:6272.
TEST(ClusterEndpoints, Ipv6HostsKeepTheirPortApart) {
  cluster record;
  record.Aggregator = aggregator{.Port = 6274, .HostName = "::1"};
  EXPECT_EQ(getEndpoints(record).at(0).host, "[::1]:6272");
}

// Unlike the endpoints, the port is used as given: 6278 stays 6278. An empty host and a port above
// 65535 are refused.
TEST(ClusterBackendURL, SchemeFollowsWhetherCertificateAndKeyAreBothSet) {
  SetForTesting(Settings{});
  EXPECT_EQ(getBackendURL("agg1", 6278).String(), "http://agg1:6278");
  Settings with_tls;
  with_tls.SSLCertAndKeySet = true;
  SetForTesting(with_tls);
  EXPECT_EQ(getBackendURL("agg1", 6278).String(), "https://agg1:6278");
  // This test has no fixture to restore the settings, so it puts the defaults back itself once the
  // https case is done.
  SetForTesting(Settings{});
  EXPECT_THROW(getBackendURL("", 6278), UnusableNode);
  EXPECT_THROW(getBackendURL("agg1", 70000), UnusableNode);
}

using HandleStaticCluster = ClusterFileFixture;

// Neither the hostnames list nor the aggregator's "port" has a say in this address: port 1, which
// getEndpoints refuses, does no harm here. DataDir is filled beforehand to show that a file
// without "data" empties it instead of leaving the old value. The second call shows that a later
// file replaces both values.
TEST_F(HandleStaticCluster, PointsBackendURLAtTheAggregatorAndTakesItsData) {
  Mutable().DataDir = "data";
  HandleCluster(Write(R"({"hostnames": ["other"], "aggregator": {"hostname": "agg1", "port": 1}})"));
  EXPECT_EQ(Get().BackendURL.Load()->String(), "http://agg1:6278");
  EXPECT_EQ(Get().DataDir, "");

  HandleCluster(Write(R"({"aggregator": {"hostname": "agg2", "http-port": 9000, "data": "/srv/agg"}})"));
  EXPECT_EQ(Get().BackendURL.Load()->String(), "http://agg2:9000");
  EXPECT_EQ(Get().DataDir, "/srv/agg");
}

// Certificate and key are set in both rounds, because only then is the address https and the
// verification setting put to use.
TEST_F(HandleStaticCluster, AnHttpsAggregatorIsVerifiedAsTheSettingSays) {
  for (const bool verify : {true, false}) {
    Settings settings;
    settings.SSLCertAndKeySet = true;
    settings.EnableCertVerification = verify;
    SetForTesting(settings);
    HandleCluster(Write(R"({"aggregator": {"hostname": "agg1"}})"));
    EXPECT_EQ(Get().BackendURL.Load()->String(), "https://agg1:6278");
    EXPECT_EQ(Get().CertVerification, verify);
  }
}

// In this style each death test runs the test program again up to the statement under test, so
// SetUp makes another folder in the child. The expected texts therefore name only the end of the
// path, never the folder. The process has to exit by itself with status 1 and print the text on
// stderr.
TEST_F(HandleStaticCluster, FailuresEndTheStartWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string broken = Write(R"({"aggregator": {}, "leaves": [{"stringDictionary": {}}]})");
  EXPECT_EXIT(HandleCluster(broken), ::testing::ExitedWithCode(1),
              "The document is not valid. see errors :(.|\n)*- <root>.leaves\\[0\\]");
  EXPECT_EXIT(HandleCluster(Path() + ".missing"), ::testing::ExitedWithCode(1), "cluster.json.missing");
  // This overwrites the broken document at the same path, which the checks above no longer need.
  const std::string without_host = Write(R"({"aggregator": {"http-port": 6278}})");
  EXPECT_EXIT(HandleCluster(without_host), ::testing::ExitedWithCode(1), "aggregator has no .*hostname");
}

// An empty host means that the URL is refused.
struct PeerHostCase {
  const char* url;
  std::optional<std::string> host;
};

// User name, port and the brackets of an IPv6 address are taken off, and the port may be absent.
// Refused are a URL without a scheme, an empty host, a bracket that is not closed, a port with a
// letter in it and empty text.
TEST(PeerHost, TakesTheHostWithoutItsPort) {
  const PeerHostCase cases[] = {
      {"http://10.0.0.5:2380", "10.0.0.5"},   {"https://node-a.example:2380/", "node-a.example"},
      {"http://[fd00::5]:2380", "fd00::5"},   {"http://user@10.0.0.6:2380", "10.0.0.6"},
      {"http://10.0.0.7", "10.0.0.7"},        {"10.0.0.5:2380", std::nullopt},
      {"http://:2380", std::nullopt},         {"http://[fd00::5:2380", std::nullopt},
      {"http://10.0.0.5:23x0", std::nullopt}, {"", std::nullopt},
  };
  for (const PeerHostCase& c : cases) EXPECT_EQ(PeerHost(c.url), c.host) << c.url;
}

// Text that is not JSON, JSON that is not an object, and a name of the wrong type each yield no
// member instead of an exception.
TEST(EtcdMemberParsing, ReadsTheMembersApiAnswer) {
  const auto member = ParseEtcdMember(
      R"({"id":"ccc9","name":"agg","peerURLs":["http://10.0.0.5:2380"],"clientURLs":["http://10.0.0.5:2379"]})");
  ASSERT_TRUE(member);
  EXPECT_EQ(member->Name, "agg");
  EXPECT_EQ(member->PeerURLs, std::vector<std::string>{"http://10.0.0.5:2380"});
  EXPECT_FALSE(ParseEtcdMember("not json"));
  EXPECT_FALSE(ParseEtcdMember("[]"));
  EXPECT_FALSE(ParseEtcdMember(R"({"name": 5})"));
}

// The record has a dynamic cluster whose aggregator is called "agg"; Member builds the leader that
// FollowLeader compares with it, and Backend reads back the address that the settings hold
// afterwards.
class FollowLeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetForTesting(Settings{});
    record_.Dynamic = true;
    record_.Aggregator = aggregator{.NodeID = "agg", .Port = 6274, .HostName = "agg"};
  }
  void TearDown() override { SetForTesting(Settings{}); }
  static EtcdMember Member(std::string name, std::vector<std::string> peers) {
    return EtcdMember{.ID = "1", .Name = std::move(name), .PeerURLs = std::move(peers)};
  }
  std::string Backend() const { return Get().BackendURL.Load()->String(); }
  cluster record_;
};

TEST_F(FollowLeaderTest, AggregatorLeadingAtTheSameAddressSwitchesOnlyOnce) {
  const auto leader = Member("agg", {"http://10.0.0.5:2380"});
  EXPECT_TRUE(FollowLeader(leader, record_));
  EXPECT_EQ(Backend(), "http://10.0.0.5:6278");
  EXPECT_FALSE(FollowLeader(leader, record_));
  EXPECT_TRUE(FollowLeader(Member("agg", {"http://10.0.0.6:2380", "http://10.0.0.5:2380"}), record_));
  EXPECT_EQ(Backend(), "http://10.0.0.6:6278");
}

// A recognisable address is stored first, so that any unwanted switch would show. The calls stand
// for no leader, a leader that is not the aggregator, a leader without peer URLs and one whose
// peer URL does not parse.
TEST_F(FollowLeaderTest, OtherLeadersAndUnusablePeersChangeNothing) {
  Mutable().BackendURL.Store(util::Url{.scheme = "http", .host = "start:6278"});
  EXPECT_FALSE(FollowLeader(std::nullopt, record_));
  EXPECT_FALSE(FollowLeader(Member("leaf1", {"http://10.0.0.9:2380"}), record_));
  EXPECT_FALSE(FollowLeader(Member("agg", {}), record_));
  EXPECT_FALSE(FollowLeader(Member("agg", {"not a url"}), record_));
  EXPECT_EQ(Backend(), "http://start:6278");
}

// Port 7001 from the record replaces the peer URL's 2380, and https comes from the settings,
// although the peer URL itself says http.
TEST_F(FollowLeaderTest, UsesTheAggregatorHttpPortAndTheTlsScheme) {
  Settings with_tls;
  with_tls.SSLCertAndKeySet = true;
  SetForTesting(with_tls);
  record_.Aggregator.HTTPPort = 7001;
  const auto address = getDynamicBackendURL(Member("agg", {"http://10.0.0.5:2380"}), record_);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->String(), "https://10.0.0.5:7001");
}

}  // namespace
}  // namespace config
