/*
 * Exercises the portable socket layer, which reports errors as WinSock numbers. Covered are the
 * errno conversion, AddressLookup's Start-then-Poll name resolution, and nonblocking stream
 * sockets over loopback. It also checks FindTcpSocketOwner, which reads the text of /proc/net/tcp
 * and /proc/net/tcp6 to find the user of a connection's far end. Owner lookup is tested on
 * hand-written tables and then through PeerIsSameUser on a real loopback connection.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace quenlow::platform {
namespace {

TEST(SocketErrors, ErrnoValuesBecomeWinSockNumbers) {
    struct Case {
        int err;
        int wsa;
    } cases[] = {
        {EAGAIN, 10035},     {EWOULDBLOCK, 10035}, {EINPROGRESS, 10035}, {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},  {ECONNRESET, 10054},  {EPIPE, 10054},       {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065}, {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049}, {ENOTCONN, 10057},
        {ECONNABORTED, 10053}, {EMFILE, 10024},    {EINTR, 10004},       {EACCES, 10013},
    };
    // Streaming the errno into the failure message shows which case went wrong. Note that EPIPE
    // and ECONNRESET map to the same number.
    for (const Case& c : cases) EXPECT_EQ(SocketErrorFromErrno(c.err), c.wsa) << c.err;
    // A value outside the table is returned unchanged rather than mapped.
    EXPECT_EQ(SocketErrorFromErrno(EDOM), EDOM);
}

// Polls up to 20000 times with a 1 ms sleep between tries, stopping once the state leaves Pending.
// A lookup still pending after that comes back as Pending and fails the caller's assertion.
AddressLookup::State WaitFor(AddressLookup& lookup) {
    for (int i = 0; i < 20000 && lookup.Poll() == AddressLookup::State::Pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lookup.GetState();
}

TEST(AddressLookup, NumericHostsNeedNoLookup) {
    AddressLookup lookup;
    lookup.Start("::1", 8080);
    // A numeric host finishes inside Start, with no Poll needed.
    EXPECT_EQ(lookup.GetState(), AddressLookup::State::Done);
    ASSERT_EQ(lookup.GetAddresses().size(), 1u);
    EXPECT_TRUE(lookup.GetAddresses()[0].IsIPv6());
    EXPECT_EQ(lookup.GetAddresses()[0].Host(), "::1");
    EXPECT_EQ(lookup.GetAddresses()[0].Port(), 8080);
    // Starting again on the same object replaces the earlier result. An empty host fails at once
    // with kWsaHostNotFound.
    lookup.Start("", 80);
    EXPECT_EQ(lookup.GetState(), AddressLookup::State::Failed);
    EXPECT_EQ(lookup.GetError(), kWsaHostNotFound);
}

TEST(AddressLookup, NamesAreLookedUpBesideTheCaller) {
    AddressLookup lookup;
    lookup.Start("localhost", 81);
    ASSERT_EQ(WaitFor(lookup), AddressLookup::State::Done);
    ASSERT_FALSE(lookup.GetAddresses().empty());
    // Each address resolved for localhost must be a loopback address and carry the requested port.
    for (const SocketAddress& a : lookup.GetAddresses()) {
        EXPECT_TRUE(a.Host() == "127.0.0.1" || a.Host() == "::1") << a.Host();
        EXPECT_EQ(a.Port(), 81);
    }
    // Dropped while running: nothing leaks or crashes.
    for (int i = 0; i < 20; ++i) {
        // Each object is destroyed while its lookup may still be running.
        AddressLookup dropped;
        dropped.Start("localhost", static_cast<std::uint16_t>(1000 + i));
    }
    AddressLookup restarted;
    restarted.Start("localhost", 1);
    // The second Start supersedes the first, so the result carries port 2, not port 1.
    restarted.Start("localhost", 2);
    ASSERT_EQ(WaitFor(restarted), AddressLookup::State::Done);
    EXPECT_EQ(restarted.GetAddresses()[0].Port(), 2);
}

TEST(StreamSockets, ConnectSendReceiveAndClose) {
    SocketAddress any;
    ASSERT_TRUE(NumericAddress("127.0.0.1", 0, &any));
    int error = 0;
    // Port 0 asks for any free port; LocalPort reads the chosen one back.
    const SocketHandle listener = ListenSocket(any, 4, &error);
    ASSERT_NE(listener, kNoSocket);
    SocketAddress to;
    NumericAddress("127.0.0.1", LocalPort(listener), &to);
    const SocketHandle client = OpenStreamSocket(to, &error);
    const int result = ConnectSocket(client, to);
    // The connect is nonblocking, so it may finish at once or report would-block.
    EXPECT_TRUE(result == 0 || result == kWsaEWouldBlock);
    PollItem items[2];
    items[0].socket = listener;
    items[0].wantRead = true;
    // A pending connection makes the listener readable; PollSockets returns how many items are
    // ready.
    ASSERT_EQ(PollSockets(items, 1, 2000, &error), 1);
    std::string peer;
    const SocketHandle accepted = AcceptSocket(listener, &peer, &error);
    ASSERT_NE(accepted, kNoSocket);
    EXPECT_EQ(peer, "127.0.0.1");
    // Only one connection was made, so a second accept on the nonblocking listener fails with
    // would-block.
    EXPECT_EQ(AcceptSocket(listener, &peer, &error), kNoSocket);
    EXPECT_EQ(error, kWsaEWouldBlock);

    EXPECT_EQ(SendSocket(client, "ping", 4, &error), 4);
    items[0].socket = accepted;
    ASSERT_EQ(PollSockets(items, 1, 2000, &error), 1);
    char buf[8] = {};
    EXPECT_EQ(ReceiveSocket(accepted, buf, sizeof buf, &error), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    // With the four bytes consumed, a further receive returns -1 and reports would-block instead
    // of waiting.
    EXPECT_EQ(ReceiveSocket(accepted, buf, sizeof buf, &error), -1);
    EXPECT_EQ(error, kWsaEWouldBlock);

    // A peer that has gone: no SIGPIPE, a WinSock error instead.
    CloseSocket(accepted);
    // Gives the close time to reach the client's side.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string big(1 << 20, 'x');
    std::int64_t sent = 0;
    // Sends 1 MiB buffers up to 50 times until one fails. Early sends can still be accepted into
    // the local buffer before the reset comes back. The error is a reset, or would-block if the
    // buffer filled first.
    for (int i = 0; i < 50 && sent >= 0; ++i) {
        sent = SendSocket(client, big.data(), big.size(), &error);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(sent, -1);
    EXPECT_TRUE(error == kWsaEConnReset || error == kWsaEWouldBlock) << error;
    CloseSocket(client);
    CloseSocket(listener);
}

TEST(StreamSockets, ARefusedConnectionShowsItsError) {
    SocketAddress any;
    NumericAddress("127.0.0.1", 0, &any);
    int error = 0;
    const SocketHandle listener = ListenSocket(any, 4, &error);
    // The listener is closed after its port is read, so nothing accepts on that port.
    const std::uint16_t port = LocalPort(listener);
    CloseSocket(listener);
    SocketAddress to;
    NumericAddress("127.0.0.1", port, &to);
    const SocketHandle client = OpenStreamSocket(to, &error);
    const int result = ConnectSocket(client, to);
    // A refusal shows either at once or, after would-block, as the socket's pending error once it
    // becomes writable.
    if (result == kWsaEWouldBlock) {
        PollItem item;
        item.socket = client;
        item.wantWrite = true;
        ASSERT_EQ(PollSockets(&item, 1, 2000, &error), 1);
        EXPECT_EQ(PendingSocketError(client), kWsaEConnRefused);
    } else {
        EXPECT_EQ(result, kWsaEConnRefused);
    }
    CloseSocket(client);
}

// Tables as /proc/net/tcp and /proc/net/tcp6 write them: the socket of the
// peer (its own end first) tells the peer's user.
TEST(SocketOwners, ThePeersSocketIsFoundInTheTables) {
    // Row 1 is the server's accepted end, local 1F90 (8080) with uid 1000. Row 2 is the peer's
    // end, local D431 (54321) with remote 1F90 and uid 4242. Row 3, the D432 (54322) end, stops
    // before its uid.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
        "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 12 1\n"
        "   2: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  4242        0 13 1\n"
        "   3: 0100007F:D432 0100007F:1F90 01 00000000:00000000 00:00000000\n";
    // Row 1 is the ::1 peer at 9C41 (40001) with uid 5151. Row 2 is an IPv4-mapped end at D433
    // (54323) with uid 6161. That row is found for both the plain and the mapped IPv4 peer.
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:9C41 01 00000000:00000000 "
        "00:00000000 00000000  1000        0 21 1\n"
        "   1: 00000000000000000000000001000000:9C41 00000000000000000000000001000000:1F90 01 00000000:00000000 "
        "00:00000000 00000000  5151        0 22 1\n"
        "   2: 0000000000000000FFFF00000100007F:D433 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
        "00:00000000 00000000  6161        0 23 1\n";
    // Builds an address from a literal, flagging any literal that does not parse.
    const auto end = [](const char* host, std::uint16_t port) {
        SocketAddress a;
        EXPECT_TRUE(NumericAddress(host, port, &a));
        return a;
    };
    const SocketAddress server4 = end("127.0.0.1", 8080), server6 = end("::1", 8080);
    const struct {
        SocketAddress peer;
        const SocketAddress* server;
        long uid;
    } cases[] = {
        {end("127.0.0.1", 54321), &server4, 4242},  // not 1000: that is the server's own socket
        {end("::1", 40001), &server6, 5151},
        {end("127.0.0.1", 54323), &server4, 6161},  // an IPv6 socket speaking IPv4 (mapped)
        {end("::ffff:127.0.0.1", 54323), &server4, 6161},
        {end("127.0.0.1", 54322), &server4, -1},     // a line cut short
        {end("127.0.0.1", 1), &server4, -1},         // no such socket
        {end("127.0.0.2", 54321), &server4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer.Host() + ":" + std::to_string(c.peer.Port()));
        EXPECT_EQ(FindTcpSocketOwner({tcp, tcp6}, *c.server, c.peer), c.uid);
    }
    // An empty table, or one holding only junk lines, yields -1 rather than a crash.
    EXPECT_EQ(FindTcpSocketOwner({"", "garbage\n:::\n"}, server4, end("127.0.0.1", 54321)), -1);
}

// Only a socket that a process holds (its inode is not 0) tells its owner.
// Once a client has closed, the kernel lists its end as a time-wait entry
// (state 05 or 06) with uid 0 and inode 0: that entry vouches for nobody.
TEST(SocketOwners, OnlyALiveSocketTellsItsOwner) {
    const std::string heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // The peer's end first, then the server's.
    const std::string peer = "0100007F:D431", server = "0100007F:1F90";
    // Time-wait entries have uid 0 and inode 0 in their uid and inode fields.
    const std::string timeWait06 = "   1: " + peer + " " + server +
                                   " 06 00000000:00000000 03:00001620 00000000     0        0 0 3 0000000000000000\n";
    const std::string timeWait05 = "   1: " + peer + " " + server +
                                   " 05 00000000:00000000 03:00001620 00000000     0        0 0 3 0000000000000000\n";
    // Builds a full-length line for the same two ends with a chosen state, uid and inode.
    const auto live = [&](const std::string& state, const std::string& uid, const std::string& inode) {
        return "   2: " + peer + " " + server + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
               "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
    };
    const struct {
        const char* what;
        std::string lines;
        long uid;
    } cases[] = {
        {"time-wait, uid 0", timeWait06, -1},
        {"fin-wait-2 of a closed socket, uid 0", timeWait05, -1},
        {"closed, still sending, its old uid", live("04", "1000", "0"), -1},
        {"live, another user", live("01", "4242", "4311"), 4242},
        {"live, root", live("01", "0", "4311"), 0},
        {"live, an inode past 32 bits", live("01", "1000", "4294967296"), 1000},
        {"ours after a time-wait line of the same ends", timeWait06 + live("01", "1000", "4311"), 1000},
        {"ours before a time-wait line of the same ends", live("01", "1000", "4311") + timeWait06, 1000},
        {"no inode field", "   2: " + peer + " " + server + " 01 00000000:00000000 00:00000000 00000000  1000 0\n", -1},
        {"an inode that is no number", live("01", "1000", "12x"), -1},
        {"an inode of zeros", live("01", "1000", "000"), -1},
        {"a uid that is no number", live("01", "-5", "4311"), -1},
        {"a broken end", "   2: 0100007F:D43G " + server + " 01 0 0 0 1000 0 4311 1\n", -1},
        {"a malformed line, then ours", "garbage line\n:::\n" + live("01", "1000", "4311"), 1000},
    };
    SocketAddress serverEnd, peerEnd;
    // The ports are given in hex so they match the table's 1F90 and D431 text directly.
    ASSERT_TRUE(NumericAddress("127.0.0.1", 0x1F90, &serverEnd));
    ASSERT_TRUE(NumericAddress("127.0.0.1", 0xD431, &peerEnd));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FindTcpSocketOwner({heading + c.lines, ""}, serverEnd, peerEnd), c.uid);
        // The same in the IPv6 table (IPv4-mapped ends): tcp6 lists them so.
        std::string lines6 = c.lines;
        // Each 8-hex address is widened to its 32-hex IPv4-mapped form, and its ":port" stays in
        // place. The next search starts 40 characters on because the widened text still contains
        // the end it replaced. Searching from just past the match would find that end again and
        // loop forever.
        for (const std::string& end : {peer, server}) {
            for (std::size_t at = lines6.find(end); at != std::string::npos; at = lines6.find(end, at + 40))
                lines6.replace(at, 8, "0000000000000000FFFF0000" + end.substr(0, 8));
        }
        EXPECT_EQ(FindTcpSocketOwner({"", heading + lines6}, serverEnd, peerEnd), c.uid);
    }
}

TEST(SocketOwners, AConnectionFromThisProcessIsOfTheSameUser) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        SocketAddress any;
        ASSERT_TRUE(NumericAddress(host, 0, &any));
        int error = 0;
        const SocketHandle listener = ListenSocket(any, 4, &error);
        // Hosts without IPv6 loopback skip the IPv6 round instead of failing.
        if (listener == kNoSocket && std::string(host) == "::1") GTEST_SKIP() << "no IPv6 loopback";
        ASSERT_NE(listener, kNoSocket);
        SocketAddress to;
        NumericAddress(host, LocalPort(listener), &to);
        const SocketHandle client = OpenStreamSocket(to, &error);
        ConnectSocket(client, to);
        PollItem item;
        item.socket = listener;
        item.wantRead = true;
        ASSERT_EQ(PollSockets(&item, 1, 2000, &error), 1);
        // A null peer pointer is accepted when the peer's host is not needed.
        const SocketHandle accepted = AcceptSocket(listener, nullptr, &error);
        ASSERT_NE(accepted, kNoSocket);
        // Starting at -2, a value neither real uid nor the not-found result, shows that
        // PeerIsSameUser really wrote the owner.
        long owner = -2;
        EXPECT_TRUE(PeerIsSameUser(accepted, &owner));
        EXPECT_EQ(owner, static_cast<long>(::getuid()));
        CloseSocket(accepted);
        CloseSocket(client);
        CloseSocket(listener);
    }
}

}  // namespace
}  // namespace quenlow::platform
