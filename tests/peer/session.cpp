// Sessions, invitations and resources over real TCP on 127.0.0.1, with in-process discovery.
#include "TestSupport.h"
#include "peer/support/PeerTestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(PeerSession, InvitationConnectsBothSidesAndCarriesDataInOrder) {
    PeerPair pair;
    ASSERT_TRUE(pair.connect());

    // The host learns the guest's identity from the invitation, the context as sent.
    EXPECT_EQ(pair.answering->lastPeer(), pair.guestID);
    EXPECT_EQ(pair.answering->lastPeer().displayName(), "Guest Phone");
    EXPECT_EQ(pair.answering->lastContext(), QByteArray("hello"));
    EXPECT_EQ(pair.browsing->infoOf(pair.hostID).value("host"), "test box");
    // The host's own display name, not the one its discovery info claims.
    EXPECT_FALSE(pair.browsing->infoOf(pair.hostID).contains(ZNFPeerDiscovery_displayNameKey));
    EXPECT_EQ(pair.browsing->found().first().displayName(), "Host Computer");

    // Both sides pass through connecting to connected.
    EXPECT_EQ(pair.guestEvents->statesOf(pair.hostID), (std::vector<PeerState>{kConnecting, kConnected}));
    EXPECT_EQ(pair.hostEvents->statesOf(pair.guestID), (std::vector<PeerState>{kConnecting, kConnected}));

    QList<QByteArray> sent;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pair.guestSession->sendData(sent.emplaceBack(QByteArray::number(i)), {pair.hostID}));
    ASSERT_TRUE(pair.hostSession->sendData(QByteArray("back"), {pair.guestID}));
    EXPECT_TRUE(waitUntil([&] { return pair.hostEvents->data() == sent; }));
    ASSERT_TRUE(waitUntil([&] { return pair.guestEvents->data() == QList<QByteArray>{"back"}; }));

    // Disconnecting one side is seen by both, and the session can be invited again.
    pair.guestSession->disconnect();
    // The delegate hears it on the layer's thread, just after the peer left the list.
    ASSERT_TRUE(waitUntil([&] {
        return pair.hostSession->connectedPeers().isEmpty() &&
               pair.hostEvents->statesOf(pair.guestID).back() == kNotConnected;
    }));
    EXPECT_TRUE(pair.guestSession->connectedPeers().isEmpty());
    pair.browser->invitePeer(pair.hostID, pair.guestSession, QByteArray(), 5);
    ASSERT_TRUE(waitUntil([&] { return pair.hostSession->connectedPeers().contains(pair.guestID); }));
    EXPECT_TRUE(pair.answering->lastContext().isNull()); // no context sent, none received
}

TEST(PeerSession, DataToAPeerThatIsNotConnectedIsRefused) {
    PeerPair pair;
    ZNFPeerError error;
    EXPECT_FALSE(pair.guestSession->sendData(QByteArray("x"), {pair.hostID}, &error));
    EXPECT_EQ(error.code(), ZNFPeerError::NotConnected);
    ASSERT_TRUE(pair.connect());
    EXPECT_FALSE(pair.guestSession->sendData(QByteArray(ZNFPeerLimits::current().maxFramePayload + 1, 'x'),
                                             {pair.hostID}, &error));
    EXPECT_EQ(error.code(), ZNFPeerError::TooLarge);
}

TEST(PeerSession, DeclinedAndUnansweredInvitationsEndNotConnected) {
    PeerPair pair;
    const auto guestHeard = [&](const std::vector<PeerState>& states) {
        return waitUntil([&] { return pair.guestEvents->statesOf(pair.hostID) == states; });
    };
    pair.answering->mode = AnsweringAdvertiser::Mode::Decline;
    ASSERT_TRUE(pair.find());
    pair.browser->invitePeer(pair.hostID, pair.guestSession, {}, 5);
    EXPECT_TRUE(guestHeard({kConnecting, kNotConnected}));
    EXPECT_TRUE(pair.hostEvents->states().empty());

    pair.answering->mode = AnsweringAdvertiser::Mode::Ignore;
    pair.browser->invitePeer(pair.hostID, pair.guestSession, {}, 0.3);
    EXPECT_TRUE(guestHeard({kConnecting, kNotConnected, kConnecting, kNotConnected}));
    EXPECT_EQ(pair.answering->invitations(), 2);

    // A peer the browser never found cannot be invited; the session says so.
    const ZNFPeerID stranger("Stranger");
    pair.browser->invitePeer(stranger, pair.guestSession, {}, 1);
    ASSERT_TRUE(waitUntil([&] { return !pair.guestEvents->statesOf(stranger).empty(); }));
    EXPECT_EQ(pair.guestEvents->statesOf(stranger), (std::vector<PeerState>{kNotConnected}));
}

TEST(PeerSession, ResourceArrivesWholeAndTheSenderHearsOnlyAfterTheReceiverHadIt) {
    PeerPair pair;
    ASSERT_TRUE(pair.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath("archive.notebackup");
    const qint64 size = 3 * ZNFPeerLimits::current().chunkBytes + 12345; // not a whole number of chunks
    const QByteArray sha = writePatternFile(path, size);

    std::atomic<bool> completedBeforeReceiver{false};
    CompletionProbe probe;
    // The receiver's delegate records a resource before it returns.
    probe.onCall = [&] { completedBeforeReceiver = pair.guestEvents->finished().empty(); };
    auto progress = pair.hostSession->sendResourceAtURL(QUrl::fromLocalFile(path), "archive.notebackup",
                                                        pair.guestID, probe.callback());
    ASSERT_TRUE(progress && probe.wait());
    EXPECT_EQ(std::tuple(probe.error().code(), bool(completedBeforeReceiver), progress->completedUnitCount(),
                         progress->totalUnitCount()),
              std::tuple(ZNFPeerError::None, false, size, size));

    ASSERT_EQ(pair.guestEvents->finished().size(), 1u);
    const auto got = pair.guestEvents->finished().front();
    EXPECT_EQ(std::tuple(got.error.code(), got.name, got.peer, got.existed, got.size, got.sha256),
              std::tuple(ZNFPeerError::None, "archive.notebackup", pair.hostID, true, size, sha));
    EXPECT_EQ(pair.guestEvents->began(), QStringList{"archive.notebackup"});
    ASSERT_TRUE(pair.guestEvents->lastProgress());
    EXPECT_EQ(pair.guestEvents->lastProgress()->completedUnitCount(), size);
    // The temporary file is the layer's: gone once the delegate has returned.
    EXPECT_FALSE(QFileInfo::exists(got.path));
    EXPECT_TRUE(layerTemporaryFiles().isEmpty());

    // An empty file is a resource too.
    const QString empty = dir.filePath("empty");
    writePatternFile(empty, 0);
    EXPECT_TRUE(pair.sendAndWait(empty).isNull());
    ASSERT_TRUE(waitUntil([&] { return pair.guestEvents->finished().size() == 2; }));
    EXPECT_EQ(pair.guestEvents->finished().back().size, 0);
}

// Each way a send can fail ends it on both sides, keeps no file, and leaves the link as it was;
// the receiver leaving part way is the last of them.
TEST(PeerSession, FailedSendsEndOnBothSidesAndLeaveNoFile) {
    PeerPair pair;
    ASSERT_TRUE(pair.connect());
    QTemporaryDir dir;
    EXPECT_EQ(pair.sendAndWait(dir.filePath("nope")).code(), ZNFPeerError::FileError);
    const QString path = dir.filePath("big");
    writePatternFile(path, 64 << 20);
    EXPECT_EQ(pair.sendAndWait(path, ZNFPeerID("Nobody")).code(), ZNFPeerError::NotConnected);
    // How the receiver's `n`th resource ended: its error, None when it did not end or left a file.
    const auto receiverEnded = [&](size_t n) {
        if (!waitUntil([&] { return pair.guestEvents->finished().size() == n; }))
            return ZNFPeerError::None;
        const auto last = pair.guestEvents->finished().back();
        return last.path.isEmpty() ? last.error.code() : ZNFPeerError::None;
    };
    // The receiver may refuse: then nothing is kept and the sender is not told it was delivered.
    pair.guestEvents->refuseAll = true;
    EXPECT_EQ(pair.sendAndWait(path).code(), ZNFPeerError::Cancelled);
    pair.guestEvents->refuseAll = false;
    EXPECT_EQ(receiverEnded(1), ZNFPeerError::Cancelled);
    // Cancelled from the start by the sender: the receiver drops what it had.
    EXPECT_EQ(pair.sendAndWait(path, std::nullopt, [](ZNFProgress& p) { p.cancel(); }).code(),
              ZNFPeerError::Cancelled);
    const ZNFPeerError after = pair.sendAndWait(path);
    EXPECT_TRUE(after.isNull()) << qPrintable(after.description());
    EXPECT_TRUE(pair.guestSession->connectedPeers().contains(pair.hostID));

    // The receiver leaves once part of the next resource arrived: both sides fail, no part stays.
    const size_t ended = pair.guestEvents->finished().size(); // in order on the link: all heard of
    const qsizetype begun = pair.guestEvents->began().size();
    const auto leavePartWay = [&](ZNFProgress&) {
        waitUntil([&] {
            auto events = pair.guestEvents;
            return events->began().size() > begun && events->lastProgress()->completedUnitCount() > 0;
        });
        pair.guestSession->disconnect();
    };
    EXPECT_FALSE(pair.sendAndWait(path, std::nullopt, leavePartWay).isNull());
    EXPECT_NE(receiverEnded(ended + 1), ZNFPeerError::None);
    EXPECT_TRUE(layerTemporaryFiles().isEmpty());
}

// Every way a link to an encrypting host can go: only a guest holding the key discovery
// announced, speaking TLS 1.3 and claiming its own key's id, gets an invitation presented.
TEST(PeerSecurity, EncryptedLinksAcceptOnlyTheKeyTheyExpect) {
    const ZNFPeerIdentity& guestKey = *fixtureIdentity(1);
    const auto nonce = [](char c) { return QByteArray(ZNFPeerCode::kNonceBytes, c); };
    const struct {
        const char* what;
        std::function<bool(PeerPair&)> attempt; // whether the guest got in
    } rows[] = {
        // clang-format off
        {"both encrypted, the announced key", [](PeerPair& p) { return p.connect(); }},
        {"the host shows another key than discovery announced", [](PeerPair& p) {
             p.guestSession->connectToPeer(ZNFPeerID("Host", fixtureIdentity(2)->fingerprint()),
                                           QHostAddress::LocalHost, p.advertiser->port(), {}, 2);
             return waitUntil([&] { return !p.guestSession->connectedPeers().isEmpty(); }, 1500);
         }},
        {"a plain TCP guest", [](PeerPair& p) {
             auto socket = connectRaw(p.advertiser->port());
             socket->write(rawInvite("plain", "Plain"));
             return !waitClosed(*socket);
         }},
        {"a TLS 1.2 guest",
         [&](PeerPair& p) { return connectRawTls(p.advertiser->port(), guestKey, QSsl::TlsV1_2) != nullptr; }},
        {"a guest claiming another's id", [&](PeerPair& p) {
             auto socket = connectRawTls(p.advertiser->port(), guestKey);
             return socket && socket->write(rawInvite(fixtureIdentity(2)->fingerprint(), "Posing", nonce('n'))) &&
                    !waitClosed(*socket);
         }},
        {"a guest whose reveal breaks its commitment", [&](PeerPair& p) {
             auto socket = connectRawTls(p.advertiser->port(), guestKey);
             if (!socket || !socket->write(rawInvite(guestKey.fingerprint(), "Grinder", nonce('a'))) ||
                 nextFrame(*socket) != ZNFPeerFrame::Nonce)
                 return false;
             socket->write(rawFrame(ZNFPeerFrame::Reveal, rawU32(ZNFPeerCode::kNonceBytes) + nonce('b')));
             return !waitClosed(*socket);
         }},
        // clang-format on
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PeerPair pair("nc-test", ZNFPeerDiscovery::Backend::Loopback, true);
        pair.advertiser->startAdvertisingPeer();
        const bool first = &row == &rows[0];
        EXPECT_EQ(row.attempt(pair), first);
        EXPECT_EQ(pair.answering->invitations(), first ? 1 : 0);
        if (!first)
            continue;
        // Both sides derived the same code for this link, and only on it.
        const QString code = pair.answering->lastPeer().verificationCode();
        EXPECT_TRUE(QRegularExpression("^\\d{3} \\d{3}$").match(code).hasMatch()) << qPrintable(code);
        EXPECT_EQ(pair.guestSession->connectedPeers().value(0).verificationCode(), code);
        EXPECT_EQ(pair.answering->lastPeer(), pair.guestID) << "the guest is known by its key";
    }
}

// A relay cannot hold either device's key: with its own it can accept the guest as the host
// would and invite the host as the guest would, but the two people then see different codes.
TEST(PeerSecurity, ARelayInTheMiddleShowsTwoDifferentCodes) {
    PeerPair pair("nc-test", ZNFPeerDiscovery::Backend::Loopback, true);
    pair.advertiser->startAdvertisingPeer();
    const ZNFPeerID relay("Host Computer", fixtureIdentity(2));
    auto towardsGuest = ZNFPeerSession::create(relay);
    auto towardsHost = ZNFPeerSession::create(relay);
    auto accepting = std::make_shared<AnsweringAdvertiser>(AnsweringAdvertiser::Mode::Accept, towardsGuest);
    auto relayAdvertiser = ZNFPeerAdvertiser::create(relay, {}, "nc-relay");
    relayAdvertiser->setDelegate(accepting);
    relayAdvertiser->startAdvertisingPeer();
    towardsHost->connectToPeer(pair.hostID, QHostAddress::LocalHost, pair.advertiser->port(), {}, 5);
    pair.guestSession->connectToPeer(relay, QHostAddress::LocalHost, relayAdvertiser->port(), {}, 5);
    ASSERT_TRUE(waitUntil([&] {
        return !pair.guestSession->connectedPeers().isEmpty() && !towardsHost->connectedPeers().isEmpty();
    }));
    const QString guestSees = pair.guestSession->connectedPeers().value(0).verificationCode();
    const QString hostSees = pair.answering->lastPeer().verificationCode();
    EXPECT_EQ(guestSees.size(), 7);
    EXPECT_EQ(hostSees.size(), 7);
    EXPECT_NE(guestSees, hostSees);
    EXPECT_EQ(pair.answering->lastPeer().uniqueID(), fixtureIdentity(2)->fingerprint())
        << "not the guest's key";
    towardsHost->disconnect();
    towardsGuest->disconnect();
}

TEST(PeerSecurity, TheDeviceIdentityIsMadeOnceAndNeverSilentlyReplaced) {
    QTemporaryDir folder;
    QString error;
    const ZNFPeerIdentity made = ZNFPeerIdentity::loadOrCreate(folder.path(), &error);
    ASSERT_FALSE(made.isNull()) << qPrintable(error);
    const QString key = folder.filePath("identity-key.pem");
    EXPECT_EQ((QFileInfo(key).permissions() & 0x0077).toInt(), 0) << "only the owner may read the key";
    EXPECT_EQ(ZNFPeerIdentity::loadOrCreate(folder.path(), &error).fingerprint(), made.fingerprint());
    EXPECT_EQ(made.fingerprint(), ZNFPeerIdentity::fingerprintOf(made.certificate()));
    writeFile(key, "-----BEGIN PRIVATE KEY-----\ngarbage\n");
    EXPECT_TRUE(ZNFPeerIdentity::loadOrCreate(folder.path(), &error).isNull());
    EXPECT_TRUE(error.contains("delete identity-key.pem")) << qPrintable(error);
    EXPECT_EQ(readFile(key), QByteArray("-----BEGIN PRIVATE KEY-----\ngarbage\n")) << "left for the user";
}
} // namespace
