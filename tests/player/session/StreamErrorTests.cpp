// The failure classifier: structured facts in, one kind with its own code and
// reason out. Message text is never looked at, so a translated engine text
// changes nothing.
#include "player/engine/BusMessages.h"
#include "player/engine/MissingPlugins.h"
#include "player/gst/MediaFramework.h"
#include "player/session/BitrateMeter.h"
#include "player/session/ConnectionCheck.h"
#include "player/session/StreamErrors.h"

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

StreamFailureFacts From(Origin origin) {
    return With(Network(), [&](auto& f) { f.origin = origin; });
}

// A flow error of the source (GST_STREAM_ERROR_FAILED), which says nothing of
// why, and what a connection check found.
StreamFailureFacts Checked(ConnectCheck check) {
    return With(Network(ErrorDomain::Stream, 1), [&](auto& f) { f.check = check; });
}

} // namespace

TEST(StreamErrors, EachFailureHasItsOwnKindCodeAndReason) {
    using K = FailureKind;
    namespace E = playererror;
    const auto noAnswer = Checked(ConnectCheck::NotRun);
    const auto timedOut = [](auto& f) { f.sourceTimedOut = true; };
    const auto answered = [](auto& f) { f.answered = true; };
    struct Case {
        const char* name;
        StreamFailureFacts facts;
        FailureKind kind;
        std::int32_t code;
        QString reason; // a part of the reason
    };
    const std::vector<Case> cases = {
        {"name lookup", From(Origin::NameLookup), K::HostNotFound, E::HostNotFound,
         u"サーバー radio.example が見つかりません"_qs},
        {"check: no such host", Checked(ConnectCheck::HostNotFound), K::HostNotFound,
         E::HostNotFound, u"radio.example"_qs},
        {"check: refused", Checked(ConnectCheck::Refused), K::Refused, E::ConnectionRefused,
         u"接続が拒否されました"_qs},
        {"check: unreachable", Checked(ConnectCheck::Unreachable), K::Refused, E::ConnectionRefused,
         u"届きません"_qs},
        {"no check, quick failure", noAnswer, K::Refused, E::ConnectionRefused,
         u"サーバーに接続できません"_qs},
        {"open timer", From(Origin::OpenTimer), K::Timeout, E::Timeout,
         u"サーバーが応答しません"_qs},
        {"open timer, data but nothing decodable", With(From(Origin::OpenTimer), answered),
         K::NotAudio, E::NotAudio, u"再生できる音声が含まれていません"_qs},
        {"check: connect timed out", Checked(ConnectCheck::TimedOut), K::Timeout, E::Timeout,
         u"タイムアウト"_qs},
        {"accepted, silent until the source's timeout",
         With(Checked(ConnectCheck::Connected), timedOut), K::Timeout, E::Timeout,
         u"サーバーが応答しません"_qs},
        {"source timeout, no check", With(noAnswer, timedOut), K::Timeout, E::Timeout,
         u"サーバーが応答しません"_qs},
        {"accepted, closed at once", Checked(ConnectCheck::Connected), K::ClosedWithoutStream,
         E::Network, u"接続を閉じました"_qs},
        {"TLS", Checked(ConnectCheck::TlsFailed), K::Tls, E::TlsFailure, u"TLS"_qs},
        {"untrusted certificate", Checked(ConnectCheck::TlsUntrusted), K::Tls, E::TlsFailure,
         u"証明書が信頼できません"_qs},
        {"expired certificate", Checked(ConnectCheck::TlsExpired), K::Tls, E::TlsFailure,
         u"有効期限が切れています"_qs},
        {"certificate of another host", Checked(ConnectCheck::TlsWrongHost), K::Tls, E::TlsFailure,
         u"別のサーバー名"_qs},
        {"eleventh redirect",
         With(From(Origin::TooManyRedirects), [](auto& f) { f.maxRedirects = 10; }),
         K::TooManyRedirects, E::TooManyRedirects, u"10 回"_qs},
        {"redirect back", From(Origin::RedirectLoop), K::TooManyRedirects, E::TooManyRedirects,
         u"ループ"_qs},
        {"stalled playlist",
         With(From(Origin::Stalled),
              [](auto& f) {
                  f.stalledSeconds = 10;
                  f.playlist = true;
              }),
         K::ReadFailed, E::StreamLost, u"プレイリストが更新されず"_qs},
        {"HTTP 404",
         With(Network(ErrorDomain::Resource, kResourceNotFound),
              [](auto& f) { f.httpStatus = 404; }),
         K::HttpClientError, E::HttpClientError, u"HTTP 404"_qs},
        {"HTTP 403 as not authorized",
         With(Network(ErrorDomain::Resource, kResourceNotAuthorized), answered), K::HttpClientError,
         E::HttpClientError, u"HTTP 403"_qs},
        {"HTTP 500", With(Network(), [](auto& f) { f.httpStatus = 500; }), K::HttpServerError,
         E::HttpServerError, u"HTTP 500"_qs},
        {"HTTP 503 from the headers", With(noAnswer, [](auto& f) { f.httpStatus = 503; }),
         K::HttpServerError, E::HttpServerError, u"HTTP 503"_qs},
        {"redirect loop", With(Network(), [](auto& f) { f.httpStatus = 302; }), K::TooManyRedirects,
         E::TooManyRedirects, u"HTTP 302"_qs},
        {"not audio", With(noAnswer, answered), K::NotAudio, E::NotAudio,
         u"音声ストリームではない"_qs},
        {"missing decoder for a web page",
         With(Network(ErrorDomain::Core, kCoreMissingPlugin),
              [](auto& f) {
                  f.answered = true;
                  f.contentType = QStringLiteral("text/html; charset=utf-8");
              }),
         K::NotAudio, E::NotAudio, u"Web ページ (text/html"_qs},
        {"missing AAC decoder",
         With(Network(ErrorDomain::Stream, 6),
              [](auto& f) {
                  f.answered = true;
                  f.missingPlugin = QStringLiteral("MPEG-4 AAC decoder");
                  f.missingPackage = QStringLiteral("gstreamer1.0-plugins-bad");
              }),
         K::MissingPlugin, E::MissingPlugin,
         u"プラグイン (MPEG-4 AAC decoder) がインストールされていません。パッケージ "
         u"gstreamer1.0-plugins-bad"_qs},
        {"audio output", With(Network(ErrorDomain::Core, 1), answered), K::Unsupported,
         E::Unsupported, u"再生できません"_qs},
        {"missing file",
         With(Network(ErrorDomain::Resource, kResourceNotFound),
              [](auto& f) { f.network = false; }),
         K::FileNotFound, E::Network, u"ファイルが見つかりません"_qs},
        {"read error after the answer", With(Network(ErrorDomain::Resource, 9), answered),
         K::ReadFailed, E::Network, u"ストリームを読み込めません"_qs},
        {"ended before any sound", From(Origin::EndOfStream), K::ClosedWithoutStream, E::Network,
         u"ストリームを送らずに"_qs},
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
    EXPECT_EQ(kinds.size(), 13u); // every kind is reachable
}

TEST(MissingPlugins, WhatIsMissingIsToldByTheDebianPackageThatBringsIt) {
    const struct {
        const char* type;
        const char* detail;
        const char* package; // "" when not known
    } cases[] = {
        {"decoder", "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts",
         "gstreamer1.0-plugins-bad"},
        {"decoder", "audio/mpeg, mpegversion=(int)2", "gstreamer1.0-plugins-bad"},
        {"decoder", "audio/mpeg, mpegversion=(int)1, layer=(int)3", "gstreamer1.0-plugins-good"},
        {"decoder", "application/x-hls", "gstreamer1.0-plugins-bad"},
        {"decoder", "audio/x-wma, wmaversion=(int)2", "gstreamer1.0-libav"},
        {"decoder", "audio/x-vorbis", "gstreamer1.0-plugins-base"},
        {"decoder", "video/x-ms-asf", "gstreamer1.0-plugins-ugly"},
        {"element", "avdec_aac", "gstreamer1.0-libav"},
        {"element", "faad", "gstreamer1.0-plugins-bad"},
        {"urisource", "https", "gstreamer1.0-plugins-good"},
        // Not a format of its own (a web page, say): not named.
        {"decoder", "text/html", ""},
        {"decoder", "audio/x-mpegurl", ""},
        {"element", "notanelement", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DebianPackageFor(c.type, c.detail), QString::fromLatin1(c.package))
            << c.type << " " << c.detail;
}

// A sound server that goes away is the output's failure, not the stream's.
TEST(StreamErrors, AnErrorOfTheAudioOutputIsToldApartFromTheStreams) {
    ASSERT_TRUE(StartMediaFramework());
    for (const auto& [factory, fromOutput] :
         {std::pair("autoaudiosink", true), std::pair("souphttpsrc", false)}) {
        GstElement* element = gst_element_factory_make(factory, nullptr);
        ASSERT_NE(element, nullptr) << factory;
        gst_object_ref_sink(element);
        GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "gone");
        GstMessage* message = gst_message_new_error(GST_OBJECT(element), error, "");
        EXPECT_EQ(ErrorOf(message).fromOutput, fromOutput) << factory;
        gst_message_unref(message);
        g_error_free(error);
        gst_object_unref(element);
    }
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
