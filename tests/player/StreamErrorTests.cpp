// The failure classifier: structured facts in, one kind with its own code and
// reason out. Message text is never looked at, so a translated engine text
// changes nothing.
#include "player/BitrateMeter.h"
#include "player/ConnectionCheck.h"
#include "player/StreamErrors.h"

#include <gtest/gtest.h>
#include <set>

using namespace didira;

namespace {

using Origin = StreamFailureFacts::Origin;

StreamFailureFacts Network(ErrorDomain domain = ErrorDomain::Resource, int code = 0) {
    StreamFailureFacts f;
    f.host = QStringLiteral("radio.example");
    f.domain = domain;
    f.code = code;
    f.detail = QStringLiteral("内部データストリームエラーです。");
    return f;
}

StreamFailureFacts With(StreamFailureFacts f, auto change) {
    change(f);
    return f;
}

} // namespace

TEST(StreamErrors, EachFailureHasItsOwnKindCodeAndReason) {
    constexpr int kStreamFailed = 1; // GST_STREAM_ERROR_FAILED, a flow error of the source
    const auto noAnswer = Network(ErrorDomain::Stream, kStreamFailed);
    struct Case {
        const char* name;
        StreamFailureFacts facts;
        FailureKind kind;
        std::int32_t code;
        QString reason; // a part of the reason
    };
    const std::vector<Case> cases = {
        {"name lookup", With(Network(), [](auto& f) { f.origin = Origin::NameLookup; }),
         FailureKind::HostNotFound, playererror::HostNotFound,
         QStringLiteral("サーバー radio.example が見つかりません")},
        {"check: no such host",
         With(noAnswer, [](auto& f) { f.check = ConnectCheck::HostNotFound; }),
         FailureKind::HostNotFound, playererror::HostNotFound, QStringLiteral("radio.example")},
        {"check: refused", With(noAnswer, [](auto& f) { f.check = ConnectCheck::Refused; }),
         FailureKind::Refused, playererror::ConnectionRefused,
         QStringLiteral("接続が拒否されました")},
        {"check: unreachable", With(noAnswer, [](auto& f) { f.check = ConnectCheck::Unreachable; }),
         FailureKind::Refused, playererror::ConnectionRefused, QStringLiteral("届きません")},
        {"no check, quick failure", noAnswer, FailureKind::Refused, playererror::ConnectionRefused,
         QStringLiteral("サーバーに接続できません")},
        {"open timer", With(Network(), [](auto& f) { f.origin = Origin::OpenTimer; }),
         FailureKind::Timeout, playererror::Timeout, QStringLiteral("サーバーが応答しません")},
        {"check: connect timed out",
         With(noAnswer, [](auto& f) { f.check = ConnectCheck::TimedOut; }), FailureKind::Timeout,
         playererror::Timeout, QStringLiteral("タイムアウト")},
        {"accepted, silent until the source's timeout",
         With(noAnswer,
              [](auto& f) {
                  f.check = ConnectCheck::Connected;
                  f.sourceTimedOut = true;
              }),
         FailureKind::Timeout, playererror::Timeout, QStringLiteral("サーバーが応答しません")},
        {"source timeout, no check", With(noAnswer, [](auto& f) { f.sourceTimedOut = true; }),
         FailureKind::Timeout, playererror::Timeout, QStringLiteral("サーバーが応答しません")},
        {"accepted, closed at once",
         With(noAnswer, [](auto& f) { f.check = ConnectCheck::Connected; }),
         FailureKind::ClosedWithoutStream, playererror::Network,
         QStringLiteral("接続を閉じました")},
        {"TLS", With(noAnswer, [](auto& f) { f.check = ConnectCheck::TlsFailed; }),
         FailureKind::Tls, playererror::TlsFailure, QStringLiteral("TLS")},
        {"untrusted certificate",
         With(noAnswer, [](auto& f) { f.check = ConnectCheck::TlsUntrusted; }), FailureKind::Tls,
         playererror::TlsFailure, QStringLiteral("証明書が信頼できません")},
        {"expired certificate", With(noAnswer, [](auto& f) { f.check = ConnectCheck::TlsExpired; }),
         FailureKind::Tls, playererror::TlsFailure, QStringLiteral("有効期限が切れています")},
        {"certificate of another host",
         With(noAnswer, [](auto& f) { f.check = ConnectCheck::TlsWrongHost; }), FailureKind::Tls,
         playererror::TlsFailure, QStringLiteral("別のサーバー名")},
        {"eleventh redirect",
         With(Network(),
              [](auto& f) {
                  f.origin = Origin::TooManyRedirects;
                  f.maxRedirects = 10;
              }),
         FailureKind::TooManyRedirects, playererror::TooManyRedirects, QStringLiteral("10 回")},
        {"redirect back", With(Network(), [](auto& f) { f.origin = Origin::RedirectLoop; }),
         FailureKind::TooManyRedirects, playererror::TooManyRedirects, QStringLiteral("ループ")},
        {"stalled playlist",
         With(Network(),
              [](auto& f) {
                  f.origin = Origin::Stalled;
                  f.stalledSeconds = 10;
                  f.playlist = true;
              }),
         FailureKind::ReadFailed, playererror::StreamLost,
         QStringLiteral("プレイリストが更新されず")},
        {"HTTP 404",
         With(Network(ErrorDomain::Resource, kResourceNotFound),
              [](auto& f) { f.httpStatus = 404; }),
         FailureKind::HttpClientError, playererror::HttpClientError, QStringLiteral("HTTP 404")},
        {"HTTP 403 as not authorized",
         With(Network(ErrorDomain::Resource, kResourceNotAuthorized),
              [](auto& f) { f.answered = true; }),
         FailureKind::HttpClientError, playererror::HttpClientError, QStringLiteral("HTTP 403")},
        {"HTTP 500", With(Network(), [](auto& f) { f.httpStatus = 500; }),
         FailureKind::HttpServerError, playererror::HttpServerError, QStringLiteral("HTTP 500")},
        {"HTTP 503 from the headers", With(noAnswer, [](auto& f) { f.httpStatus = 503; }),
         FailureKind::HttpServerError, playererror::HttpServerError, QStringLiteral("HTTP 503")},
        {"redirect loop", With(Network(), [](auto& f) { f.httpStatus = 302; }),
         FailureKind::TooManyRedirects, playererror::TooManyRedirects, QStringLiteral("HTTP 302")},
        {"not audio", With(noAnswer, [](auto& f) { f.answered = true; }), FailureKind::NotAudio,
         playererror::NotAudio, QStringLiteral("音声ストリームではない")},
        {"missing decoder for a web page",
         With(Network(ErrorDomain::Core, kCoreMissingPlugin),
              [](auto& f) {
                  f.answered = true;
                  f.contentType = QStringLiteral("text/html; charset=utf-8");
              }),
         FailureKind::NotAudio, playererror::NotAudio, QStringLiteral("Web ページ (text/html")},
        {"audio output",
         With(Network(ErrorDomain::Resource, 0),
              [](auto& f) {
                  f.domain = ErrorDomain::Core;
                  f.code = 1;
                  f.answered = true;
              }),
         FailureKind::Unsupported, playererror::Unsupported, QStringLiteral("再生できません")},
        {"missing file",
         With(Network(ErrorDomain::Resource, kResourceNotFound),
              [](auto& f) { f.network = false; }),
         FailureKind::FileNotFound, playererror::Network,
         QStringLiteral("ファイルが見つかりません")},
        {"read error after the answer",
         With(Network(ErrorDomain::Resource, 9), [](auto& f) { f.answered = true; }),
         FailureKind::ReadFailed, playererror::Network,
         QStringLiteral("ストリームを読み込めません")},
        {"ended before any sound", With(Network(), [](auto& f) { f.origin = Origin::EndOfStream; }),
         FailureKind::ClosedWithoutStream, playererror::Network,
         QStringLiteral("ストリームを送らずに")},
    };
    std::set<FailureKind> kinds;
    for (const Case& c : cases) {
        const StreamFailure failure = ClassifyStreamFailure(c.facts);
        EXPECT_EQ(failure.kind, c.kind) << c.name;
        EXPECT_EQ(failure.code, c.code) << c.name;
        EXPECT_TRUE(failure.reason.contains(c.reason))
            << c.name << ": " << failure.reason.toStdString();
        kinds.insert(failure.kind);
    }
    EXPECT_EQ(kinds.size(), 12u); // every kind is reachable
}

TEST(StreamErrors, OnlyWhatMayBeAPlaylistIsWorthASecondLook) {
    auto notAudio = Network(ErrorDomain::Stream, 6);
    notAudio.answered = true;
    EXPECT_TRUE(ClassifyStreamFailure(notAudio).mayBeMetafile);
    auto ended = Network();
    ended.origin = Origin::EndOfStream;
    EXPECT_TRUE(ClassifyStreamFailure(ended).mayBeMetafile);
    auto status = Network();
    status.httpStatus = 404;
    EXPECT_FALSE(ClassifyStreamFailure(status).mayBeMetafile);
    auto refused = Network(ErrorDomain::Stream, 1);
    refused.check = ConnectCheck::Refused;
    EXPECT_FALSE(ClassifyStreamFailure(refused).mayBeMetafile);
}

TEST(StreamErrors, TheMessageNeverShowsUserNameOrPassword) {
    const QString text =
        FailureMessage(QStringLiteral("http://dj:hunter2@radio.example:8000/live"),
                       QUrl(QStringLiteral("https://admin:s3cret@cdn.example/live.mp3")),
                       QStringLiteral("r"), true);
    for (const char* secret : {"hunter2", "dj:", "s3cret", "admin"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("http://radio.example:8000/live")));
    EXPECT_TRUE(text.contains(QStringLiteral("https://cdn.example/live.mp3")));
    EXPECT_TRUE(text.contains(QStringLiteral("再接続できませんでした")));
    // A plain path is shown as given.
    EXPECT_TRUE(FailureMessage(QStringLiteral("/music/a b.mp3"), QUrl(), QStringLiteral("r"), false)
                    .contains(QStringLiteral("URL: /music/a b.mp3\n")));
}

TEST(ConnectionCheck, CertificateErrorsNameTheWorstProblem) {
    using E = QSslError::SslError;
    auto check = [](std::initializer_list<E> errors) {
        QList<QSslError> list;
        for (E e : errors)
            list << QSslError(e);
        return ConnectionCheck::FromCertificateErrors(list);
    };
    EXPECT_EQ(check({}), ConnectCheck::Connected);
    EXPECT_EQ(check({E::HostNameMismatch}), ConnectCheck::TlsWrongHost);
    EXPECT_EQ(check({E::HostNameMismatch, E::CertificateExpired}), ConnectCheck::TlsExpired);
    EXPECT_EQ(check({E::CertificateNotYetValid}), ConnectCheck::TlsExpired);
    EXPECT_EQ(check({E::CertificateExpired, E::SelfSignedCertificate}), ConnectCheck::TlsUntrusted);
    EXPECT_EQ(check({E::UnableToGetLocalIssuerCertificate}), ConnectCheck::TlsUntrusted);
}

TEST(BitrateMeter, TagsBeatTheHeaderWhichBeatsTheMeasurement) {
    quint64 bytes = 0;
    BitrateMeter meter([&] { return bytes; }, [] { return true; });
    EXPECT_EQ(meter.Bandwidth(), 0);
    meter.Start();
    meter.Sample(16000, 1000, true); // 128 kbit/s measured
    EXPECT_EQ(meter.Bandwidth(), 128000);
    meter.Sample(16000, 1000, true); // nothing more read: smoothed, not dropped to 0
    EXPECT_EQ(meter.Bandwidth(), 89600);
    meter.Sample(32000, 1000, false); // only while playing
    EXPECT_EQ(meter.Bandwidth(), 89600);

    meter.NoteIcyBitrate(QStringLiteral(" 96,96"));
    EXPECT_EQ(meter.Bandwidth(), 96000);
    meter.NoteIcyBitrate(QStringLiteral("garbage")); // ignored
    meter.NoteTagBitrate(112000);
    EXPECT_EQ(meter.Bandwidth(), 112000);
    meter.NoteNominalBitrate(200000000); // out of range: ignored
    meter.NoteNominalBitrate(128000);
    EXPECT_EQ(meter.Bandwidth(), 128000);
    meter.Reset();
    EXPECT_EQ(meter.Bandwidth(), 0);
}
