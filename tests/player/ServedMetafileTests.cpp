// Metafiles as real servers write them, resolved and played by the real
// control: every reference tried in order, and the box naming the last real
// reason when none plays.
#include "PlayerFixture.h"

using namespace didira;
using namespace didira::test;
using namespace std::chrono_literals;

namespace {

class ServedMetafiles : public ServedToneFixture {
protected:
    void SetUp() override {
        ServedToneFixture::SetUp();
        if (tone.isEmpty())
            GTEST_SKIP() << "ffmpeg is needed to make the test stream";
    }
    const QString refused = QStringLiteral("http://127.0.0.1:%1/live").arg(FreePort());
};

} // namespace

TEST_F(ServedMetafiles, EveryReferenceIsTriedInOrderUntilOnePlays) {
    // Upper-case tags, a byte-order mark, entities, several references per
    // entry, an entry reference, and protocols that cannot play here.
    const QByteArray asx =
        "\xEF\xBB\xBF<ASX VERSION=\"3.0\">\r\n<TITLE>Caf&#233; &amp; Radio</TITLE>\r\n"
        "<ENTRY><REF HREF=\"mms://127.0.0.1/live\"/><REF HREF=\"mmsh://127.0.0.1/live\"/>"
        "<REF HREF=\"" +
        refused.toUtf8() +
        "\"/></ENTRY>\r\n"
        "<ENTRYREF HREF=\"/missing.asx\"/>\r\n"
        "<Entry><Ref href=\"/gone?a=1&amp;b=2\"/><Ref href=\"tone.mp3?from=asx&amp;x=1\"/>"
        "</Entry></ASX>\r\n";
    server.Serve("/station.asx", "video/x-ms-asf", asx);
    EXPECT_EQ(PlaysFrom(server.Url("/station.asx")), QStringLiteral("/tone.mp3"));
    EXPECT_EQ(control->CurrentStream().query(), QStringLiteral("from=asx&x=1"));
    EXPECT_EQ(server.Requests("/missing.asx"), 1);
    EXPECT_EQ(server.Requests("/gone"), 1);

    // NumberOfEntries says one; the second entry is the one that plays.
    server.Serve("/station.pls", "audio/x-scpls",
                 "[playlist]\nNumberOfEntries=1\nFile1=" + refused.toUtf8() +
                     "\nTitle1=Down\nFile2=../tone.mp3\nTitle2=Up\nVersion=2\n");
    server.Serve("/lists/station.m3u", "audio/x-mpegurl",
                 "#EXTM3U\n#EXTINF:-1,Down\n" + refused.toUtf8() +
                     "\n#EXTINF:-1,Up\n../tone.mp3\n");
    server.Serve("/lists/station.m3u8", "audio/x-mpegurl",
                 "#EXTM3U\n#EXTINF:-1,ラジオ\n../tone.mp3\n");
    // No suffix: recognised by what the server sends. Moved, then a list.
    server.Serve("/listen", "audio/x-scpls", "[playlist]\nFile1=/tone.mp3\nNumberOfEntries=1\n");
    server.Redirect("/old.m3u", "/lists/station.m3u");
    for (const char* path :
         {"/station.pls", "/lists/station.m3u", "/lists/station.m3u8", "/listen", "/old.m3u"})
        EXPECT_EQ(PlaysFrom(server.Url(QString::fromLatin1(path))), QStringLiteral("/tone.mp3"))
            << path;
    // A list on disk, opened by its plain path.
    const QString local = TempDir() + QStringLiteral("/local.m3u");
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(server.Url("/tone.mp3").toUtf8() + "\n");
    file.close();
    EXPECT_EQ(PlaysFrom(local), QStringLiteral("/tone.mp3"));
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
}

TEST_F(ServedMetafiles, WhenNothingPlaysTheBoxNamesTheLastRealReason) {
    server.Serve("/mms-only.asx", "video/x-ms-asf",
                 "<asx><entry><ref href=\"mms://127.0.0.1/a\"/><ref href=\"MMSH://127.0.0.1/b\"/>"
                 "</entry></asx>");
    server.Serve("/all-fail.asx", "video/x-ms-asf",
                 "<asx><entry><ref href=\"mms://127.0.0.1/a\"/><ref href=\"" + refused.toUtf8() +
                     "\"/></entry><entryref href=\"/empty.pls\"/>"
                     "<entry><ref href=\"/gone\"/></entry></asx>");
    server.Serve("/empty.pls", "audio/x-scpls", "[playlist]\nNumberOfEntries=0\n");
    server.Serve("/nested-404.asx", "video/x-ms-asf",
                 "<asx><entryref href=\"/missing.pls\"/><entryref href=\"/empty.pls\"/></asx>");

    struct Case {
        const char* path;
        const char* reason;
    };
    for (const Case c : {Case{"/mms-only.asx", "対応していないプロトコル"},
                         Case{"/all-fail.asx", "HTTP 404"}, Case{"/nested-404.asx", "HTTP 404"}}) {
        const QString text = FailureText(server.Url(QString::fromLatin1(c.path)));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason)))
            << c.path << ": " << text.toStdString();
    }
}

TEST_F(ServedMetafiles, TheBoxNeverShowsAUserNameOrPassword) {
    server.Serve("/auth.pls", "audio/x-scpls",
                 "[playlist]\nFile1=http://dj:hunter2@127.0.0.1:" + QByteArray::number(FreePort()) +
                     "/live\n");
    for (const QString& url :
         {QStringLiteral("http://admin:s3cret@127.0.0.1:%1/live").arg(FreePort()),
          server.Url("/auth.pls")
              .replace(QStringLiteral("http://"), QStringLiteral("http://admin:s3cret@"))}) {
        const QString text = FailureText(url);
        EXPECT_FALSE(
            text.contains(QStringLiteral("s3cret")) || text.contains(QStringLiteral("admin")) ||
            text.contains(QStringLiteral("hunter2")) || text.contains(QStringLiteral("dj:")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("http://127.0.0.1:"))) << text.toStdString();
        EXPECT_EQ(player.GetErrorCode(), playererror::ConnectionRefused) << text.toStdString();
    }
}
