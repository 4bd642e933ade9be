// The hub over TLS: a certificate made at test time (never a key in the
// tree), verified against mrc_ca_file; a certificate for another name, or
// one nobody vouches for, refused as the log and --check say; and no
// falling back to plain TCP.
#include "mrcd/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A self-signed certificate and its key in dir, for the name or address
// `san` (as "IP:127.0.0.1" or "DNS:wrong.example"). False without openssl.
bool make_cert(const std::string& dir, const std::string& san)
{
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + dir + "/key.pem -out " + dir +
                      "/cert.pem -subj /CN=stand-in-hub -addext subjectAltName=" + san + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Tls {
    TempDir certs;
    std::string cert() const { return certs.path + "/cert.pem"; }
    std::vector<std::string> hub_args() const { return {"--cert", cert(), "--key", certs.path + "/key.pem"}; }
};

}  // namespace

TEST(BridgeTls, VerifiedAgainstTheCaFile)
{
    Tls t;
    if (!make_cert(t.certs.path, "IP:127.0.0.1"))
        GTEST_SKIP() << "no openssl command to make a test certificate";
    Hub hub(t.hub_args());
    Board a("Board_A", hub.port, "mrc_ca_file = " + t.cert() + "\n");
    ASSERT_TRUE(a.start());
    EXPECT_TRUE(hub.next("hello Board_A", HUB_MS));
    EXPECT_TRUE(a.logs("(TLSv1."));
    a.join(2);
    EXPECT_EQ(a.say(2, "over TLS"), Mrcsent::sent);
    EXPECT_TRUE(hub.exact("line Board_A ALICE~Board_A~lobby~~~lobby~|03<|10ALICE|03> |10over TLS~"));
    Proc p;
    ASSERT_TRUE(spawn(p, a.launch({"--check"})));
    EXPECT_EQ(wait_exit(p, HUB_MS), 0) << p.out;
    EXPECT_NE(p.out.find("certificate verified"), std::string::npos) << p.out;
}

TEST(BridgeTls, CertificatesThatDoNotHoldAreRefused)
{
    struct Case {
        const char* san;
        bool ca_file;          // trusted through mrc_ca_file, or only the system's store
        const char* why;
    };
    const Case cases[] = {
        {"DNS:wrong.example", true, "the hub's certificate is not trusted: IP address mismatch"},
        {"IP:127.0.0.1", false, "the hub's certificate is not trusted: self-signed certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.san);
        Tls t;
        if (!make_cert(t.certs.path, c.san))
            GTEST_SKIP() << "no openssl command to make a test certificate";
        Hub hub(t.hub_args());
        Board a("Board_A", hub.port, c.ca_file ? "mrc_ca_file = " + t.cert() + "\n" : "");
        ASSERT_TRUE(a.start());
        EXPECT_TRUE(a.logs(c.why));
        EXPECT_TRUE(a.logs("trying again in"));
        EXPECT_EQ(hub.count("hello"), 0);
        EXPECT_EQ(a.state(), Mrcstate::connecting);
        EXPECT_TRUE(running(a.bridge));
        Proc p;
        ASSERT_TRUE(spawn(p, a.launch({"--check"})));
        EXPECT_EQ(wait_exit(p, HUB_MS), 1) << p.out;
        EXPECT_NE(p.out.find(c.why), std::string::npos) << p.out;
    }
}

TEST(BridgeTls, NoPlainFallback)
{
    Hub hub;   // a hub without TLS
    Board a("Board_A", hub.port, "");   // mrc_tls is on by default
    ASSERT_TRUE(a.start());
    EXPECT_TRUE(a.logs("the TLS handshake failed"));
    hub.quiet(300);
    EXPECT_EQ(hub.count("hello Board_A"), 0);   // the ClientHello is no greeting
}
