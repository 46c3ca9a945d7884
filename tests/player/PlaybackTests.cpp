// The real control against every kind of radio server on 127.0.0.1, servers
// of the tests' own and a real local radio (Icecast fed by ffmpeg): what the
// control reports and what reaches the output, kind by kind; what each failed
// open tells; drops and their recovery; titles; a listener skimming through
// stations.
#include "PlayerFixture.h"
#include "player/engine/AutoplugPreferences.h"
#include "support/DialogFixture.h"
#include "support/HlsTestServer.h"
#include "support/LocalRadio.h"
#include "support/StreamTestServer.h"
#include "ui/DlgAccess.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace didira;
using namespace didira::test;
using namespace std::chrono_literals;

namespace {

// Well under the seconds a live stream's first timestamp could keep the
// output waiting; generous for a loaded machine.
constexpr auto kHeardWithin = 5s;

// The player with the tone (8 s of MP3 at 128 kbit/s) at /tone.mp3 of a
// server of the tests' own.
class Playback : public PlayerFixture {
protected:
    void SetUp() override {
        if (!media::Available())
            GTEST_SKIP() << "ffmpeg is needed to make the test streams";
        PlayerFixture::SetUp();
        tone = media::ToneMp3();
        server.Serve("/tone.mp3", "audio/mpeg", tone);
    }
    // A live Ogg station of these pages, without ICY metadata.
    static StreamTestServer::Options Ogg(std::vector<QByteArray> loop) {
        StreamTestServer::Options options;
        options.contentType = "application/ogg";
        options.loop = std::move(loop);
        options.metaInterval = 0;
        return options;
    }
    static StreamTestServer::Options Mp3(bool icyStatusLine = false) {
        StreamTestServer::Options options;
        options.icyStatusLine = icyStatusLine;
        options.loop = {media::Mp3Loop()};
        options.titles = {"Didira - test tone"};
        options.bytesPerSecond = 128000 / 8;
        return options;
    }
    HttpTestServer server;
    QByteArray tone;
};

using RadioPlayback = WithLocalRadio<Playback>;

// Every title (or stream name) the control reports, in order.
struct TitleLog {
    explicit TitleLog(OleControl* control,
                      void (OleControl::*signal)(const QString&) = &OleControl::TitleChanged)
        : connection(QObject::connect(control, signal, control,
                                      [this](const QString& t) { titles << t; })) {}
    ~TitleLog() { QObject::disconnect(connection); }
    TitleLog(const TitleLog&) = delete;
    TitleLog& operator=(const TitleLog&) = delete;
    QString Last() const { return titles.isEmpty() ? QString() : titles.last(); }
    bool WaitFor(const QString& title, std::chrono::milliseconds bound = 20s) {
        return WaitUntil([&] { return !titles.isEmpty() && titles.last() == title; }, bound);
    }
    std::string Joined() const { return titles.join(u'|').toStdString(); }
    QMetaObject::Connection connection;
    QStringList titles;
};

// The factories of the elements a pipeline makes whose class has klass,
// in order.
class ElementLog {
public:
    ElementLog(GstElement* pipeline, const char* klass)
        : m_pipeline(pipeline), m_klass(klass), m_uiThread(std::this_thread::get_id()) {
        m_added = g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(OnAdded), this);
        m_removed = g_signal_connect(pipeline, "deep-element-removed", G_CALLBACK(OnRemoved), this);
    }
    ~ElementLog() {
        g_signal_handler_disconnect(m_pipeline, m_added);
        g_signal_handler_disconnect(m_pipeline, m_removed);
    }
    ElementLog(const ElementLog&) = delete;
    ElementLog& operator=(const ElementLog&) = delete;

    struct Counts {
        std::vector<std::string> made;
        int overlapping = 0; // made while another was in the pipeline
        int removedOnUi = 0; // taken down on the thread that made the log
    };
    Counts Get() {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    std::string Names() {
        std::string names;
        for (const std::string& name : Get().made)
            names += name + " ";
        return names;
    }

private:
    bool Matches(GstElement* element) const {
        GstElementFactory* factory = gst_element_get_factory(element);
        const char* klass =
            factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                    : nullptr;
        return klass && strstr(klass, m_klass);
    }
    static void OnAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
        auto* self = static_cast<ElementLog*>(data);
        if (!self->Matches(element))
            return;
        std::lock_guard lock(self->m_mutex);
        self->m_counts.made.emplace_back(GST_OBJECT_NAME(gst_element_get_factory(element)));
        if (self->m_live++ > 0)
            ++self->m_counts.overlapping;
    }
    static void OnRemoved(GstBin*, GstBin*, GstElement* element, gpointer data) {
        auto* self = static_cast<ElementLog*>(data);
        if (!self->Matches(element))
            return;
        std::lock_guard lock(self->m_mutex);
        --self->m_live;
        if (std::this_thread::get_id() == self->m_uiThread)
            ++self->m_counts.removedOnUi;
    }

    GstElement* m_pipeline;
    const char* m_klass;
    std::thread::id m_uiThread;
    gulong m_added = 0;
    gulong m_removed = 0;
    std::mutex m_mutex;
    int m_live = 0;
    Counts m_counts;
};

bool LibavLoaded() {
    GstPlugin* libav = gst_registry_find_plugin(gst_registry_get(), "libav");
    const bool loaded = libav && gst_plugin_is_loaded(libav);
    if (libav)
        gst_object_unref(libav);
    return loaded;
}

// DIDIRA_SWITCHES overrides the number of switches; sanitizer builds run
// fewer by default.
int SwitchCount(int normal) {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("DIDIRA_SWITCHES", &ok);
    if (ok && n > 0)
        return n;
#if defined(__SANITIZE_ADDRESS__)
    return normal / 4;
#else
    return normal;
#endif
}

// Lets the event loop run for a moment that varies from switch to switch, so
// that a switch lands before the connection, during it, while buffering and
// while playing.
void Dwell(int i) {
    if (i % 5 == 0)
        QCoreApplication::processEvents();
    else
        Pump(std::chrono::milliseconds((i * 37) % 40));
}

} // namespace

// --- The control itself -------------------------------------------------

TEST(PlayerControlCreation, ABadStateOrAMissingElementFailsCreationWithAReason) {
    QWidget window;
    const ControlCreation truncated = CreatePlayer(&window, MediaPlayerInitData().left(200));
    EXPECT_FALSE(truncated.control);
    EXPECT_TRUE(truncated.error.contains(QLatin1String("truncated")))
        << truncated.error.toStdString();

    const QByteArray saved = qgetenv(CGstPlayerControl::kAudioSinkVariable);
    qputenv(CGstPlayerControl::kAudioSinkVariable, "nosuchaudiosink");
    const ControlCreation noSink = CreatePlayer(&window);
    qputenv(CGstPlayerControl::kAudioSinkVariable, saved);
    EXPECT_FALSE(noSink.control);
    EXPECT_TRUE(noSink.error.contains(QLatin1String("nosuchaudiosink")))
        << noSink.error.toStdString();
    EXPECT_TRUE(window.children().isEmpty());
}

using PlayerControl = PlayerFixture;

TEST_F(PlayerControl, DispatchErrorsVolumeAndBalance) {
    // The template entry sets the initial volume.
    EXPECT_EQ(player.GetVolume(), -600);
    EXPECT_NEAR(control->PipelineVolumeDb(), -6.0, 1e-5);
    EXPECT_EQ(Play(), PlayState::Closed);

    constexpr auto Get = InvokeKind::PropertyGet;
    constexpr auto Put = InvokeKind::PropertyPut;
    struct Case {
        DispId id;
        InvokeKind kind;
        std::vector<Variant> args;
        std::int32_t code;
    };
    const std::vector<Case> cases = {
        {4242, Get, {}, kDispMemberNotFound},
        {dispid::PlayState, Put, {std::int32_t{2}}, kDispMemberNotFound}, // read-only
        {dispid::Stop, Get, {}, kDispMemberNotFound},                     // a method
        {dispid::Open, InvokeKind::Method, {}, kDispBadParamCount},
        {dispid::Volume, Put, {}, kDispBadParamCount},
        {dispid::Volume, Put, {QStringLiteral("loud")}, kDispTypeMismatch},
        {dispid::Volume, Put, {std::int32_t{1}}, playererror::InvalidArgument},
        {dispid::Balance, Put, {std::int32_t{-10001}}, playererror::InvalidArgument},
    };
    for (const Case& c : cases) {
        try {
            control->Invoke(c.id, c.kind, c.args);
            ADD_FAILURE() << c.id << ": no error";
        } catch (const DispatchError& e) {
            EXPECT_EQ(e.code(), c.code) << c.id;
        }
    }
    EXPECT_EQ(player.GetVolume(), -600);
    EXPECT_EQ(player.GetBalance(), 0);

    using Pairs = std::initializer_list<std::pair<std::int32_t, double>>;
    for (const auto& [volume, db] : Pairs{{0, 0.0}, {-1000, -10.0}, {-250, -2.5}}) {
        player.SetVolume(volume);
        EXPECT_EQ(player.GetVolume(), volume);
        EXPECT_NEAR(control->PipelineVolumeDb(), db, 1e-6) << volume;
    }
    player.SetVolume(-10000);
    EXPECT_EQ(control->PipelineVolumeDb(), -HUGE_VAL); // muted
    // The other channel keeps 1 - |panorama| of its level.
    for (const auto& [balance, panorama] : Pairs{{0, 0.0},
                                                 {10000, 1.0},
                                                 {-10000, -1.0},
                                                 {600, 1.0 - std::pow(10.0, -0.3)},
                                                 {-2000, -(1.0 - 0.1)}}) {
        player.SetBalance(balance);
        EXPECT_EQ(player.GetBalance(), balance);
        EXPECT_NEAR(control->PipelinePanorama(), panorama, 1e-6) << balance;
    }
}

// The AAC decoder a stream gets, by its profile: faad for those it decodes
// (while libav is not loaded), libav for the rest, such as AAC-ELD, which
// faad cannot decode. First in the file, to run before any station loads
// libav; the decoder is only chosen, never made, so libav stays unloaded.
TEST(AacDecoderChoice, FaadForTheProfilesItDecodesLibavForTheRest) {
    gst_init(nullptr, nullptr);
    if (!gst_registry_check_feature_version(gst_registry_get(), "faad", 1, 0, 0) ||
        !gst_registry_check_feature_version(gst_registry_get(), "avdec_aac", 1, 0, 0))
        GTEST_SKIP() << "faad or libav is not installed";
    if (LibavLoaded())
        GTEST_SKIP() << "libav is loaded: every AAC chain gets it";
    ApplyAutoplugPreferences();
    struct Choice {
        std::mutex mutex;
        std::string name; // the first decoder the player's choice lets through
    };
    // Raw AAC with this AudioSpecificConfig into a decodebin.
    const auto decoderFor = [](std::vector<guint8> config) {
        gst::ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        GstElement* source = gst_element_factory_make("appsrc", nullptr);
        GstElement* decodebin = gst_element_factory_make("decodebin", nullptr);
        ChooseDecodersIn(decodebin);
        Choice choice;
        // Runs after the player's handler: lets the parser be made, and
        // records and skips the first decoder.
        g_signal_connect(decodebin, "autoplug-select",
                         G_CALLBACK(+[](GstElement*, GstPad*, GstCaps*, GstElementFactory* factory,
                                        gpointer data) -> gint {
                             const char* klass = gst_element_factory_get_metadata(
                                 factory, GST_ELEMENT_METADATA_KLASS);
                             if (!klass || !strstr(klass, "Decoder/Audio"))
                                 return 0; // try
                             auto* self = static_cast<Choice*>(data);
                             std::lock_guard lock(self->mutex);
                             if (self->name.empty())
                                 self->name = GST_OBJECT_NAME(factory);
                             return 2; // skip
                         }),
                         &choice);
        gst_bin_add_many(GST_BIN(pipeline.get()), source, decodebin, nullptr);
        gst_element_link(source, decodebin);
        GstBuffer* codecData = gst_buffer_new_memdup(config.data(), config.size());
        GstCaps* caps =
            gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format",
                                G_TYPE_STRING, "raw", "rate", G_TYPE_INT, 48000, "channels",
                                G_TYPE_INT, 2, "codec_data", GST_TYPE_BUFFER, codecData, nullptr);
        g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(caps);
        gst_buffer_unref(codecData);
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        GstBuffer* frame = gst_buffer_new_allocate(nullptr, 8, nullptr);
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(source, "push-buffer", frame, &flow); // does not take the buffer
        gst_buffer_unref(frame);
        const auto chosen = [&] {
            std::lock_guard lock(choice.mutex);
            return choice.name;
        };
        WaitUntil([&] { return !chosen().empty(); }, 10s);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return chosen();
    };
    EXPECT_EQ(decoderFor({0x11, 0x90}), "faad");                                // LC
    EXPECT_TRUE(decoderFor({0xF8, 0xE6, 0x40, 0x00}).starts_with("avdec_aac")); // ELD
}

// --- Kinds of stream: heard soon, playing only once heard, and steady ---

// First of the streams, while no libav has been loaded.
TEST_F(RadioPlayback, EachKindIsHeardSoonAndPlayingFollowsTheSound) {
    // fMP4 HLS also after another station and again; the master playlist
    // last, since none of the others needs the libav plugin (some 30 MiB,
    // and longer to load than the rest of a start), and a master does.
    for (const char* path :
         {"/mp3", "/hls-fmp4/live.m3u8", "/aac", "/vorbis", "/ogg", "/flac", "/hls-ts/live.m3u8",
          "/hls-fmp4/live.m3u8", "/hls-master/master.m3u8"}) {
        SCOPED_TRACE(path);
        if (strstr(path, "master")) {
            EXPECT_FALSE(LibavLoaded());
        }
        const QString url = radio->Url(QString::fromLatin1(path));
        ExpectHeard(url, kHeardWithin);
        ExpectSteady(url, 500ms);
    }
}

// The header pages (granule position 0) of an Ogg stream, or the others.
QByteArray OggPages(const QByteArray& ogg, bool headers) {
    QByteArray out;
    for (qsizetype at = 0; at + 27 <= ogg.size();) {
        const int segments = static_cast<unsigned char>(ogg[at + 26]);
        qsizetype size = 27 + segments;
        for (int i = 0; i < segments; ++i)
            size += static_cast<unsigned char>(ogg[at + 27 + i]);
        if ((ogg.mid(at + 6, 8) == QByteArray(8, '\0')) == headers)
            out += ogg.mid(at, size);
        at += size;
    }
    return out;
}

// A pipeline that pauses and plays again by itself (as when its clock is
// lost) is waiting meanwhile and playing once heard again; the play state
// once stayed at waiting for good.
TEST_F(Playback, APipelineThatPausesByItselfIsWaitingUntilItIsHeardAgain) {
    StreamTestServer station(Mp3(false));
    ExpectHeard(station.Url(), kHeardWithin);
    gst_element_set_state(control->Pipeline(), GST_STATE_PAUSED);
    EXPECT_TRUE(WaitUntil([&] { return Play() == PlayState::Waiting; })) << Play();
    gst_element_set_state(control->Pipeline(), GST_STATE_PLAYING);
    EXPECT_TRUE(WaitUntil([&] { return Play() == PlayState::Playing; })) << Play();
}

TEST_F(Playback, EachKindOfServerOfOurOwnPlaysSteadily) {
    StreamTestServer icy(Mp3(true));
    const std::vector<QByteArray> tracks = media::OggChain();
    ASSERT_EQ(tracks.size(), 2u);
    StreamTestServer::Options ogg = Ogg(tracks);
    ogg.bytesPerSecond = static_cast<int>((tracks[0].size() + tracks[1].size()) / 6);
    StreamTestServer chainedOgg(ogg);
    // Joined at a chain boundary: one track's headers, then the other's data.
    ogg.loop = {OggPages(tracks[0], true) + OggPages(tracks[1], false), tracks[1], tracks[0]};
    StreamTestServer joinedOgg(ogg);
    // ICY metadata around Ogg, as some servers send when asked for it.
    StreamTestServer::Options icyOgg = Ogg(tracks);
    icyOgg.bytesPerSecond = ogg.bytesPerSecond;
    icyOgg.metaInterval = 4000;
    icyOgg.titles = {"One", "Two"};
    StreamTestServer titledOgg(icyOgg);
    HlsTestServer fmp4(true);
    ASSERT_TRUE(fmp4.Ready());

    struct Case {
        const char* name;
        QString url;
        std::chrono::milliseconds playFor;
        std::function<void()> then;
    };
    const Case cases[] = {
        {"ICY status line", icy.Url(), 1500ms,
         [&] {
             EXPECT_EQ(player.GetBandwidth(), 128000);
             EXPECT_GE(icy.TitlesSent(), 1) << "the player did not ask for metadata blocks";
             EXPECT_EQ(icy.Connections(), 1);
         }},
        // Track changes every three seconds.
        {"chained Ogg", chainedOgg.Url(), 4s, [&] { EXPECT_EQ(chainedOgg.Connections(), 1); }},
        {"Ogg joined mid-chain", joinedOgg.Url(), 3s,
         [&] { EXPECT_EQ(joinedOgg.Connections(), 1); }},
        {"Ogg with ICY metadata", titledOgg.Url(), 3s,
         [&] {
             EXPECT_EQ(titledOgg.Connections(), 1);
             EXPECT_GE(titledOgg.TitlesSent(), 1);
         }},
        // Past the playlist's target duration (3 s): loaded again.
        {"HLS fMP4", fmp4.Url(), 3500ms, [&] { EXPECT_GE(fmp4.PlaylistRequests(), 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.Cancel();
        ExpectHeard(c.url, kHeardWithin);
        ExpectSteady(c.url, c.playFor);
        if (c.then)
            c.then();
    }
}

// On a good connection a master playlist plays its best variant from the
// start, with no change of variant (and of decoding chain) after it.
TEST_F(RadioPlayback, AnHlsMasterStartsOnItsBestVariantAndStays) {
    ElementLog decoders(control->Pipeline(), "Decoder/Audio");
    ExpectHeard(radio->Url(QStringLiteral("/hls-master/master.m3u8")), kHeardWithin);
    Pump(5s); // two more segments
    EXPECT_EQ(decoders.Get().made.size(), 1u) << decoders.Names();
    EXPECT_EQ(player.GetPlayState(), 2);
    EXPECT_LE(longestGapNs.load(), 20 * GST_MSECOND);
}

// Where the connection makes it change variant, a new decoding chain takes
// over from the next segment on: the listener must hear no gap there.
TEST_F(RadioPlayback, NoGapWhereAnHlsStationChangesVariant) {
    if (GstPlugin* libav = gst_plugin_load_by_name("libav"))
        gst_object_unref(libav); // as once the first station has been heard
    ElementLog decoders(control->Pipeline(), "Decoder/Audio");
    ExpectHeard(radio->Url(QStringLiteral("/hls-master/master.m3u8")), kHeardWithin);
    // A slower connection than the best variant needs (96 kbit/s).
    gst::ElementPtr demuxer;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(control->Pipeline()));
    GValue item = G_VALUE_INIT;
    while (!demuxer && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (g_str_has_prefix(GST_OBJECT_NAME(element), "hlsdemux"))
            demuxer.reset(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    ASSERT_TRUE(demuxer);
    g_object_set(demuxer.get(), "connection-speed", 70u, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return decoders.Get().made.size() >= 2; }, 15s))
        << "no change of variant; decoders: " << decoders.Names();
    Pump(3s); // past the end of the first chain's segment (2 s)
    EXPECT_EQ(player.GetPlayState(), 2);
    EXPECT_LE(longestGapNs.load(), 20 * GST_MSECOND) << "decoders: " << decoders.Names();
}

// --- Files: the end, Stop, redirects, metafiles -------------------------

TEST_F(Playback, AFileConnectsAtOncePlaysToItsEndAndStopsWithoutReconnecting) {
    server.Serve("/short.mp3", "audio/mpeg", tone.left(3 * 128000 / 8)); // three seconds
    player.Cancel();
    player.Open(server.Url("/short.mp3"));
    EXPECT_EQ(Play(), PlayState::Waiting); // Open returns at once
    // An address is connected to at once, with no (reverse) name lookup first.
    EXPECT_EQ(Opened(), OpenState::Connecting);
    ASSERT_TRUE(WaitPlaying());
    // The file arrives faster than it plays, so the measured rate may show
    // first; the stream's own rate takes over once its header is parsed.
    EXPECT_TRUE(WaitUntil([&] { return player.GetBandwidth() == 128000; }, 5s));
    // The file plays to its end, and no reconnection follows.
    EXPECT_TRUE(WaitUntil([&] { return Play() == PlayState::Stopped; }, 10s));
    Pump(1500ms);
    EXPECT_EQ(Play(), PlayState::Stopped);
    EXPECT_EQ(Opened(), OpenState::Open);
    EXPECT_EQ(control->ReconnectCount(), 0);
    EXPECT_EQ(server.Requests("/short.mp3"), 1);

    // Stop keeps it open, and late messages of the stopped run change nothing.
    player.Open(server.Url("/tone.mp3"));
    ASSERT_TRUE(WaitPlaying());
    player.Stop();
    EXPECT_EQ(Play(), PlayState::Stopped);
    EXPECT_EQ(Opened(), OpenState::Open);
    Pump(500ms);
    EXPECT_EQ(Play(), PlayState::Stopped);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(player.GetIsError(), FALSE);
    player.Cancel();
    EXPECT_EQ(Play(), PlayState::Closed);
    EXPECT_EQ(Opened(), OpenState::Closed);
    EXPECT_EQ(player.GetBandwidth(), 0);
}

TEST_F(Playback, RedirectsAndMetafilesLeadToTheStreamThatPlays) {
    ASSERT_FALSE(TestCertificates().isEmpty()) << "openssl could not make the test certificates";
    const std::unique_ptr<HttpTestServer> secure = MakeHttpsServer(QStringLiteral("good"));
    secure->Serve("/tone.mp3", "audio/mpeg", tone);
    // Every kind of redirect, absolute and relative, and over to https.
    server.Redirect("/301", server.Url("/tone.mp3").toUtf8(), 301);
    server.Redirect("/302", "/tone.mp3", 302);
    server.Redirect("/303", "tone.mp3", 303);
    server.Redirect("/307", "../tone.mp3", 307);
    server.Redirect("/308", server.Url("/307").toUtf8(), 308);
    server.Redirect("/to-https", secure->Url("/tone.mp3").toUtf8(), 302);
    // A chain of ten hops.
    for (int i = 2; i <= 11; ++i)
        server.Redirect(QStringLiteral("/hop%1").arg(i),
                        i == 11 ? "/tone.mp3" : QStringLiteral("/hop%1").arg(i + 1).toUtf8());
    server.Redirect("/ten", "/hop3");

    // Metafiles: upper-case tags, a byte-order mark, entities, several
    // references per entry, an entry reference, and protocols that cannot
    // play here; every reference is tried in order until one plays.
    const QByteArray refused = QStringLiteral("http://127.0.0.1:%1/live").arg(FreePort()).toUtf8();
    server.Serve("/station.asx", "video/x-ms-asf",
                 "\xEF\xBB\xBF<ASX VERSION=\"3.0\">\r\n<TITLE>Caf&#233; &amp; Radio</TITLE>\r\n"
                 "<ENTRY><REF HREF=\"mms://127.0.0.1/live\"/><REF HREF=\"mmsh://127.0.0.1/live\"/>"
                 "<REF HREF=\"" +
                     refused +
                     "\"/></ENTRY>\r\n<ENTRYREF HREF=\"/missing.asx\"/>\r\n"
                     "<Entry><Ref href=\"/gone?a=1&amp;b=2\"/>"
                     "<Ref href=\"tone.mp3?from=asx&amp;x=1\"/></Entry></ASX>\r\n");
    // NumberOfEntries says one; the second entry is the one that plays.
    server.Serve("/station.pls", "audio/x-scpls",
                 "[playlist]\nNumberOfEntries=1\nFile1=" + refused +
                     "\nTitle1=Down\nFile2=../tone.mp3\nTitle2=Up\nVersion=2\n");
    server.Serve("/lists/station.m3u", "audio/x-mpegurl",
                 "#EXTM3U\n#EXTINF:-1,Down\n" + refused + "\n#EXTINF:-1,Up\n../tone.mp3\n");
    server.Serve("/lists/station.m3u8", "audio/x-mpegurl",
                 "#EXTM3U\n#EXTINF:-1,ラジオ\n../tone.mp3\n");
    // No suffix: recognised by what the server sends. Moved, then a list.
    server.Serve("/listen", "audio/x-scpls", "[playlist]\nFile1=/tone.mp3\nNumberOfEntries=1\n");
    server.Redirect("/old.m3u", "/lists/station.m3u");
    // A list on disk, opened by its plain path.
    const QString local = TempDir() + QStringLiteral("/local.m3u");
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(server.Url("/tone.mp3").toUtf8() + "\n");
    file.close();

    EXPECT_EQ(PlaysFrom(secure->Url("/tone.mp3")), QStringLiteral("/tone.mp3"));
    EXPECT_EQ(PlaysFrom(local), QStringLiteral("/tone.mp3"));
    EXPECT_EQ(PlaysFrom(server.Url("/station.asx")), QStringLiteral("/tone.mp3?from=asx&x=1"));
    for (const char* path :
         {"/301", "/302", "/303", "/307", "/308", "/to-https", "/ten", "/station.pls",
          "/lists/station.m3u", "/lists/station.m3u8", "/listen", "/old.m3u"})
        EXPECT_EQ(PlaysFrom(server.Url(QString::fromLatin1(path))), QStringLiteral("/tone.mp3"))
            << path;
    EXPECT_EQ(server.Requests("/missing.asx"), 1);
    EXPECT_EQ(server.Requests("/gone"), 1);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
}

// --- Failed opens: a code, a reason and one box -------------------------

TEST_F(Playback, EachKindOfFailedOpenHasItsCodeAndReasonAndOneMessage) {
    ASSERT_FALSE(TestCertificates().isEmpty()) << "openssl could not make the test certificates";
    const quint16 closed = FreePort();
    const QString refused = QStringLiteral("http://127.0.0.1:%1/live").arg(closed);
    server.Serve("/page", "text/html; charset=utf-8",
                 "<!DOCTYPE html><html><body>radio</body></html>");
    server.Serve("/loop.asx", "video/x-ms-asf",
                 "<asx><entry><ref href=\"/loop.asx\"/></entry></asx>");
    server.Add("/500", {500, "text/html", "<html>broken</html>", {}, false});
    for (int i = 1; i <= 11; ++i)
        server.Redirect(QStringLiteral("/hop%1").arg(i),
                        i == 11 ? "/tone.mp3" : QStringLiteral("/hop%1").arg(i + 1).toUtf8());
    server.Redirect("/loop-a", "/loop-b");
    server.Redirect("/loop-b", "/loop-a");
    // Metafiles where nothing plays: the box names the last real reason.
    server.Serve("/mms-only.asx", "video/x-ms-asf",
                 "<asx><entry><ref href=\"mms://127.0.0.1/a\"/><ref href=\"MMSH://127.0.0.1/b\"/>"
                 "</entry></asx>");
    server.Serve("/all-fail.asx", "video/x-ms-asf",
                 "<asx><entry><ref href=\"mms://127.0.0.1/a\"/><ref href=\"" + refused.toUtf8() +
                     "\"/></entry><entryref href=\"/empty.pls\"/>"
                     "<entry><ref href=\"/gone\"/></entry></asx>");
    server.Serve("/empty.pls", "audio/x-scpls", "[playlist]\nNumberOfEntries=0\n");
    // User names and passwords never reach the box.
    server.Serve("/auth.pls", "audio/x-scpls",
                 "[playlist]\nFile1=http://dj:hunter2@127.0.0.1:" + QByteArray::number(closed) +
                     "/live\n");
    // One certificate error stands for all: the classifier's table maps the rest.
    const std::unique_ptr<HttpTestServer> untrusted = MakeHttpsServer(QStringLiteral("untrusted"));
    const QString secretList =
        server.Url("/auth.pls")
            .replace(QStringLiteral("http://"), QStringLiteral("http://admin:s3cret@"));
    const QString anyLocal = QStringLiteral("http://127.0.0.1:");

    struct Case {
        const char* name;
        QString url;
        std::int32_t code; // 0: any
        QString reason;
    };
    const std::vector<Case> cases = {
        {"unknown host", QStringLiteral("http://no-such-station.invalid/live"),
         playererror::HostNotFound, QStringLiteral("no-such-station.invalid が見つかりません")},
        {"refused port", refused, playererror::ConnectionRefused,
         QStringLiteral("接続が拒否されました")},
        {"HTTP 404", server.Url("/missing"), playererror::HttpClientError,
         QStringLiteral("HTTP 404")},
        {"HTTP 500", server.Url("/500"), playererror::HttpServerError,
         QStringLiteral("サーバーでエラーが発生しました (HTTP 500)")},
        {"eleven redirects", server.Url("/hop1"), playererror::TooManyRedirects,
         QStringLiteral("リダイレクトが多すぎます")},
        {"redirect loop", server.Url("/loop-a"), playererror::TooManyRedirects,
         QStringLiteral("リダイレクトがループしています")},
        // The plain HTTP server answers the handshake with text.
        {"TLS to a plain server", QStringLiteral("https://127.0.0.1:%1/live").arg(server.port()),
         playererror::TlsFailure, QStringLiteral("安全な接続 (TLS) を確立できません")},
        {"untrusted certificate", untrusted->Url("/tone.mp3"), playererror::TlsFailure,
         QStringLiteral("証明書が信頼できません")},
        {"HTML page", server.Url("/page"), playererror::NotAudio,
         QStringLiteral("Web ページ (text/html")},
        {"metafile pointing to itself", server.Url("/loop.asx"), playererror::Metafile,
         QStringLiteral("自分自身を参照")},
        {"metafile of mms only", server.Url("/mms-only.asx"), 0,
         QStringLiteral("対応していないプロトコル")},
        {"metafile failing throughout", server.Url("/all-fail.asx"), 0, QStringLiteral("HTTP 404")},
        {"unsupported protocol", QStringLiteral("gopher://127.0.0.1/x"), playererror::Unsupported,
         QStringLiteral("gopher")},
        {"password in the list", secretList, playererror::ConnectionRefused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = FailureText(c.url);
        if (c.code) {
            EXPECT_EQ(player.GetErrorCode(), c.code) << player.GetErrorDescription().toStdString();
        }
        EXPECT_TRUE(player.GetErrorDescription().contains(c.reason))
            << player.GetErrorDescription().toStdString();
        // The URL, without a user name or password.
        EXPECT_TRUE(text.contains(c.url.contains(u'@') ? anyLocal : c.url) &&
                    text.contains(c.reason))
            << text.toStdString();
        for (const char* hidden : {"s3cret", "admin", "hunter2", "dj:"})
            EXPECT_FALSE(text.contains(QLatin1String(hidden))) << text.toStdString();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].owner, &window);
        EXPECT_EQ(boxes[0].icon, MbIcon::Stop);
    }
    EXPECT_EQ(server.Requests("/loop-a"), 1);
    // A new open clears the error state.
    player.Open(server.Url("/tone.mp3"));
    EXPECT_EQ(player.GetIsError(), FALSE);
}

// Run by player_missing_plugin_tests, with the AAC decoders ranked out of
// playbin's reach as if they were not installed, and an installer helper
// that records what it is asked for and finds nothing.
TEST_F(Playback, AMissingDecoderNamesThePackageThatBringsItAndIsOfferedForInstallation) {
    if (!qEnvironmentVariable("GST_PLUGIN_FEATURE_RANK").contains(u"faad:0"))
        GTEST_SKIP() << "the AAC decoders are installed";
    const QString asked = TempDir() + QStringLiteral("/asked");
    const QString helper = TempDir() + QStringLiteral("/helper");
    QFile script(helper);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit 1\n").arg(asked).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("GST_INSTALL_PLUGINS_HELPER", helper.toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("GST_INSTALL_PLUGINS_HELPER"); });

    QByteArray aac;
    for (const QByteArray& part : media::Hls(media::HlsKind::PackedAudio).media)
        aac += part;
    server.Serve("/tone.aac", "audio/aac", aac);
    const QString text = FailureText(server.Url("/tone.aac"));
    EXPECT_EQ(player.GetErrorCode(), playererror::MissingPlugin);
    EXPECT_TRUE(text.contains(u"AAC"_qs) && text.contains(u"gstreamer1.0-plugins-bad"_qs))
        << text.toStdString();
    // The installer is asked for the decoder by GStreamer's own description.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(asked).size() > 0; }));
    QFile answer(asked);
    ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
    const QByteArray args = answer.readAll();
    EXPECT_TRUE(args.contains("gstreamer|1.0|") && args.contains("decoder-audio/mpeg"))
        << args.toStdString();
}

// Pages of an Ogg stream whose headers never come: data, but nothing to
// decode. Joined once more, then told as such (not as a silent server).
TEST_F(Playback, OggDataWithoutItsHeadersIsJoinedAgainThenToldAsNothingToPlay) {
    const std::vector<QByteArray> tracks = media::OggChain();
    ASSERT_EQ(tracks.size(), 2u);
    StreamTestServer station(Ogg({OggPages(tracks[1], false)}));
    control->SetOpenTimeout(2000);
    const QString text = FailureText(station.Url());
    EXPECT_EQ(player.GetErrorCode(), playererror::NotAudio);
    EXPECT_TRUE(text.contains(u"再生できる音声が含まれていません"_qs)) << text.toStdString();
    EXPECT_EQ(station.Connections(), 2);
}

TEST_F(Playback, AServerThatNeverAnswersLeavesTheEventLoopRunning) {
    server.Hang("/hang");
    control->SetOpenTimeout(3000);
    player.Open(server.Url("/hang"));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
    ticker.start(100);
    // Connected and waiting: the UI goes on meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 15; }));
    EXPECT_EQ(Play(), PlayState::Waiting);
    EXPECT_TRUE(Opened() == OpenState::Connecting || Opened() == OpenState::Opening) << Opened();
    EXPECT_TRUE(boxes.empty());

    // The control gives up by itself, once.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }, 5s));
    Pump(300ms);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(player.GetErrorCode(), playererror::Timeout);
    EXPECT_TRUE(boxes[0].text.contains(server.Url("/hang")) &&
                boxes[0].text.contains(QStringLiteral("サーバーが応答しません")))
        << boxes[0].text.toStdString();
    EXPECT_GE(ticks, 25);

    // Cancel during a wait returns at once and nothing is reported afterwards.
    boxes.clear();
    control->SetOpenTimeout(20000);
    player.Open(server.Url("/hang"));
    ASSERT_TRUE(WaitUntil([&] { return Opened() == OpenState::Connecting; }));
    QElapsedTimer clock;
    clock.start();
    player.Cancel();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(Play(), PlayState::Closed);
    EXPECT_EQ(Opened(), OpenState::Closed);
    Pump(500ms);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(player.GetIsError(), FALSE);
}

// --- Drops: shown as waiting, a reconnection, playing again --------------

TEST_F(Playback, EveryKindOfDropIsWaitedOutAndPlaysAgain) {
    control->SetStallTimeout(3000);
    control->SetReconnectDelays({500, 1000, 1000, 1000, 1000, 1000, 1000, 1000});
    StreamTestServer silent(Mp3());
    StreamTestServer garbage(Mp3());
    StreamTestServer crashing(Mp3());
    HlsTestServer hls(false);
    // A station whose list names a server that goes away, then a new one.
    StreamTestServer moved(Mp3());
    const auto listing = [&](const StreamTestServer& station) {
        server.Serve("/station.pls", "audio/x-scpls",
                     "[playlist]\nFile1=" + station.Url().toUtf8() + "\n");
    };
    listing(crashing);
    struct Case {
        const char* name;
        QString url;
        std::function<void(bool)> breakIt;
        std::chrono::seconds noticeWithin;
        std::function<void()> then;
    };
    const Case cases[] = {
        {"silent connection", silent.Url(), [&](bool b) { silent.Stall(b); }, 10s,
         [&] { EXPECT_GE(silent.Connections(), 2); }},
        {"undecodable data", garbage.Url(), [&](bool b) { garbage.SendGarbage(b); }, 15s, {}},
        {"server gone",
         crashing.Url(),
         [&](bool b) {
             if (b) {
                 crashing.Stop();
             } else {
                 EXPECT_TRUE(crashing.Restart());
             }
         },
         20s,
         {}},
        // The segments already listed play out first (about eight seconds).
        {"HLS playlist frozen", hls.Url(), [&](bool b) { hls.Freeze(b); }, 25s, {}},
        // Each new try reads the station's list again.
        {"station moved", server.Url("/station.pls"),
         [&](bool b) { b ? crashing.Stop() : listing(moved); }, 20s,
         [&] {
             EXPECT_EQ(control->CurrentStream().port(), moved.port());
             EXPECT_GE(server.Requests("/station.pls"), 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player.Cancel();
        player.Open(c.url);
        ASSERT_TRUE(WaitPlaying());
        Pump(500ms);
        const int reconnects = control->ReconnectCount();
        c.breakIt(true);
        ASSERT_TRUE(
            WaitUntil([&] { return control->ReconnectCount() > reconnects; }, c.noticeWithin))
            << "the drop was not noticed";
        EXPECT_EQ(Play(), PlayState::Waiting);
        EXPECT_EQ(player.GetIsError(), FALSE);
        c.breakIt(false);
        EXPECT_TRUE(WaitPlaying(30s)) << Opened() << ", " << Play();
        EXPECT_EQ(player.GetIsError(), FALSE);
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
        if (c.then)
            c.then();
    }
}

TEST_F(Playback, StopDuringAnOutageEndsTheReconnection) {
    StreamTestServer station(Mp3());
    control->SetReconnectDelays({500, 500, 500});
    player.Open(station.Url());
    ASSERT_TRUE(WaitPlaying());
    station.Stop();
    ASSERT_TRUE(WaitUntil([&] { return Play() == PlayState::Waiting; }, 20s));
    player.Stop();
    ASSERT_TRUE(station.Restart());
    Pump(1s);
    EXPECT_EQ(Play(), PlayState::Stopped);
    const int reconnects = control->ReconnectCount();
    Pump(1s);
    EXPECT_EQ(control->ReconnectCount(), reconnects);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Playback, SleepClosesTheStreamAndTheWakeReconnectsOnceTheNetworkIsThere) {
    StreamTestServer station(Mp3());
    for (const bool networkAtWake : {true, false}) {
        SCOPED_TRACE(networkAtWake ? "network up at the wake" : "network comes after the wake");
        player.Open(station.Url());
        ASSERT_TRUE(WaitPlaying());
        const int connections = station.Connections();

        control->Suspend();
        EXPECT_EQ(Play(), PlayState::Waiting);
        EXPECT_TRUE(WaitUntil([&] { return PipelineState() == GST_STATE_NULL; }, 5s))
            << "the connection stays open while the system sleeps";
        control->SetNetworkAvailable(networkAtWake);
        Pump(1s);
        EXPECT_EQ(station.Connections(), connections) << "reconnected while asleep";

        control->Resume();
        if (!networkAtWake) {
            Pump(1s);
            EXPECT_EQ(station.Connections(), connections) << "tried before the network was up";
            control->SetNetworkAvailable(true);
        }
        EXPECT_TRUE(WaitPlaying(10s)) << "play state " << Play();
        EXPECT_EQ(station.Connections(), connections + 1);
        EXPECT_EQ(player.GetIsError(), FALSE);
        EXPECT_TRUE(boxes.empty());
        player.Cancel();
    }
}

// Without any usable audio output the automatic output plays into a fake one:
// the open fails with its own code and reason instead of "playing" in silence.
class NoSoundOutput : public Playback {
protected:
    NoSoundOutput() { outputSink = "autoaudiosink"; }
};

TEST_F(NoSoundOutput, FailsTheOpenInsteadOfPlayingInSilence) {
    // Every audio output out of the automatic choice, as on a system with none.
    std::vector<std::pair<GstPluginFeature*, guint>> ranks;
    GList* sinks = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    for (GList* f = sinks; f; f = f->next) {
        auto* feature = GST_PLUGIN_FEATURE(f->data);
        ranks.emplace_back(GST_PLUGIN_FEATURE(gst_object_ref(feature)),
                           gst_plugin_feature_get_rank(feature));
        gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    gst_plugin_feature_list_free(sinks);
    auto restore = qScopeGuard([&] {
        for (auto& [feature, rank] : ranks) {
            gst_plugin_feature_set_rank(feature, rank);
            gst_object_unref(feature);
        }
    });
    ASSERT_FALSE(ranks.empty());
    player.Open(server.Url("/tone.mp3"));
    bool played = false;
    ASSERT_TRUE(WaitUntil([&] {
        played = played || Play() == PlayState::Playing;
        return !boxes.empty();
    })) << "play state "
        << Play();
    EXPECT_FALSE(played);
    EXPECT_EQ(player.GetErrorCode(), playererror::NoAudioOutput);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("サウンド出力")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(Play(), PlayState::Closed);
}

TEST_F(Playback, AStallIsToldAndWaitedOutWithoutLosingAudioAndMissingSegmentsAreRiddenOut) {
    HttpTestServer::Route route;
    route.contentType = "audio/mpeg";
    route.body = tone;
    route.stallAfterBytes = 32000; // two seconds of it, then nothing for four
    route.stallMs = 4000;
    server.Add(QStringLiteral("/stall.mp3"), route);
    ExpectHeard(server.Url(QStringLiteral("/stall.mp3")), 5s);
    ASSERT_TRUE(WaitUntil([&] { return Play() == PlayState::Waiting; }, 6s))
        << "the output ran dry, still playing";
    const int heardBeforeStall = audible.load();
    ASSERT_TRUE(WaitUntil([&] { return Play() == PlayState::Playing; }, 6s));
    EXPECT_TRUE(WaitUntil([&] { return audible.load() > heardBeforeStall; }, 3s));
    // The end of the file: stopped, and every sample of its 8 s was played.
    ASSERT_TRUE(WaitUntil([&] { return Play() == PlayState::Stopped; }, 15s)) << Play();
    EXPECT_GE(rendered.load(), 8 * 44100 * 2);
    EXPECT_EQ(control->ReconnectCount(), 0);

    // Two HLS segment requests in a row answer 404.
    HlsTestServer hls(false);
    player.Open(hls.Url());
    ASSERT_TRUE(WaitPlaying());
    hls.FailSegments(true);
    const int before = hls.SegmentRequests();
    ASSERT_TRUE(WaitUntil([&] { return hls.SegmentRequests() >= before + 2; }, 15s));
    hls.FailSegments(false);
    EXPECT_TRUE(WaitPlaying(20s)) << Opened() << ", " << Play();
    ExpectSteady(hls.Url(), 3s);
    EXPECT_EQ(player.GetIsError(), FALSE);
}

// --- Titles: reported as they arrive, once, and cleared -----------------

TEST_F(Playback, AnIcyTitleIsReportedAsItArrivesAndNotAgainWhenItPlays) {
    StreamTestServer station(StreamTestServer::TitledMp3(tone));
    TitleLog log(control);
    station.SetTitle("One");
    player.Open(station.Url());
    ASSERT_TRUE(log.WaitFor(u"One"_qs));
    // "Two" arrives while the audio before it is still buffered: it is
    // reported then, and the demuxer's tags for "One" and "Two", which reach
    // the output later, bring nothing back.
    outputTitleWatched = "Two";
    station.SetTitle("Two");
    ASSERT_TRUE(log.WaitFor(u"Two"_qs));
    ASSERT_TRUE(WaitUntil([&] { return buffersAfterWatchedTitle > 0; }, 20s));
    QCoreApplication::processEvents(); // the sink's tag message, posted by now
    EXPECT_EQ(log.titles, (QStringList{u"One"_qs, u"Two"_qs}));
    // An empty title (a fallback mount left for the live one) clears it.
    station.SetTitle("");
    ASSERT_TRUE(log.WaitFor(QString()));
}

TEST_F(Playback, ANewOpenStartsWithoutTitleOrNameAndStopClearsThem) {
    StreamTestServer station(StreamTestServer::TitledMp3(tone));
    TitleLog log(control);
    TitleLog names(control, &OleControl::StreamNameChanged);
    // The station's own name (icy-name), cleaned as titles are.
    station.SetName("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\x01 FM");
    station.SetTitle("First");
    player.Open(station.Url());
    ASSERT_TRUE(log.WaitFor(u"First"_qs));
    EXPECT_EQ(names.titles, QStringList{u"テスト FM"_qs});
    // A name in Shift_JIS reaches the player with its bytes replaced by the
    // HTTP library: it is not shown.
    station.SetName(QByteArray::fromHex("83658358836795fa91978bc7"));
    station.SetTitle("Second");
    player.Open(station.Url());
    EXPECT_EQ(log.titles.value(1), QString()) << "the old title outlives the new open";
    EXPECT_EQ(names.titles.value(1), QString()) << "the old name outlives the new open";
    ASSERT_TRUE(log.WaitFor(u"Second"_qs));
    player.Stop();
    EXPECT_EQ(log.Last(), QString());
    EXPECT_EQ(names.titles, (QStringList{u"テスト FM"_qs, QString()}));
}

// ID3 at the head of each packed-audio segment, and timed ID3 in MPEG-TS
// segments (a metadata stream the demuxer drops, read by the player).
TEST_F(Playback, Id3InHlsSegmentsGivesTheTitleOnceAsItChanges) {
    const QString first = QString::fromUtf16(media::kHlsFirstTitle);
    const QString second = QString::fromUtf16(media::kHlsSecondTitle);
    for (const media::HlsKind kind :
         {media::HlsKind::PackedAudio, media::HlsKind::MpegTsTimedId3}) {
        SCOPED_TRACE(static_cast<int>(kind));
        HlsTestServer hls(kind);
        TitleLog log(control);
        player.Open(hls.Url());
        // The segments carry the first title (artist and title apart), the
        // second (Shift_JIS in a frame marked Latin-1) and none, in turn;
        // where the live window starts decides which comes first. Each change
        // is reported once, and a segment without a title changes nothing.
        ASSERT_TRUE(WaitUntil([&] { return log.titles.size() >= 2; }, 30s)) << log.Joined();
        for (qsizetype i = 0; i < log.titles.size(); ++i) {
            EXPECT_TRUE(log.titles[i] == first || log.titles[i] == second) << log.Joined();
            if (i > 0) {
                EXPECT_NE(log.titles[i], log.titles[i - 1]);
            }
        }
        player.Cancel();
        EXPECT_EQ(log.Last(), QString());
    }
}

// The Vorbis and Opus comments Icecast's feeders write (artist and title);
// ICY titles are tested on the tests' own stations.
TEST_F(RadioPlayback, TitlesFromIcecastReachTheControlAndCancelClearsThem) {
    for (const auto& [mount, title] : {std::pair{"/vorbis", u"ローカル - Vorbis"_qs},
                                       std::pair{"/ogg", u"ローカル - Opus"_qs}}) {
        SCOPED_TRACE(mount);
        TitleLog log(control);
        player.Open(radio->Url(QString::fromLatin1(mount)));
        ASSERT_TRUE(log.WaitFor(title)) << log.Joined();
        player.Cancel();
        EXPECT_EQ(log.titles.mid(log.titles.size() - 2), (QStringList{title, QString()}))
            << log.Joined();
    }
}

// --- A listener skimming through stations -------------------------------

// GStreamer's leak tracer: how many more objects of each type are alive than
// at Mark(). Runs only when GST_TRACERS names it before GStreamer starts.
class LiveObjectWatch {
public:
    LiveObjectWatch() {
        GList* tracers = gst_tracing_get_active_tracers();
        for (GList* l = tracers; l; l = l->next)
            if (!m_tracer && g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer") == 0)
                m_tracer = GST_TRACER(gst_object_ref(l->data));
        g_list_free_full(tracers, gst_object_unref);
    }
    ~LiveObjectWatch() {
        if (m_tracer) {
            g_signal_emit_by_name(m_tracer, "activity-stop-tracking");
            gst_object_unref(m_tracer);
        }
    }
    LiveObjectWatch(const LiveObjectWatch&) = delete;
    LiveObjectWatch& operator=(const LiveObjectWatch&) = delete;

    bool Running() const { return m_tracer != nullptr; }
    void Mark() { g_signal_emit_by_name(m_tracer, "activity-start-tracking"); }
    // By type name; each call takes what changed since the previous one.
    const std::map<std::string, int>& MoreSinceMark() {
        GstStructure* info = nullptr;
        g_signal_emit_by_name(m_tracer, "activity-get-checkpoint", &info);
        for (const auto& [field, sign] :
             {std::pair{"objects-created-list", 1}, std::pair{"objects-removed-list", -1}}) {
            const GValue* list = info ? gst_structure_get_value(info, field) : nullptr;
            for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
                const GstStructure* o = gst_value_get_structure(gst_value_list_get_value(list, i));
                if (const gchar* type = gst_structure_get_string(o, "type-name"))
                    m_more[type] += sign;
            }
        }
        if (info)
            gst_structure_free(info);
        return m_more;
    }
    bool NoneMore() {
        const auto& more = MoreSinceMark();
        return std::all_of(more.begin(), more.end(), [](const auto& t) { return t.second <= 0; });
    }

private:
    GstTracer* m_tracer = nullptr;
    std::map<std::string, int> m_more;
};

// Hundreds of quick Open/Open and Open/Cancel pairs, as fast as the event
// loop takes them. The player must survive, still play afterwards, and keep
// no pipeline of an earlier station alive; a network source is made only
// once the one before it has left the pipeline, and none is taken down on
// the UI thread.
TEST_F(RadioPlayback, SkimmingBetweenTwoStationsKeepsThePlayer) {
    LiveObjectWatch watch;
    if (!watch.Running())
        GTEST_SKIP() << "GStreamer's leak tracer is not running (GST_TRACERS)";
    const QString stations[] = {radio->Url(QStringLiteral("/mp3")),
                                radio->Url(QStringLiteral("/ogg"))};
    const int count = SwitchCount(300);
    player.Open(stations[0]);
    ASSERT_TRUE(WaitPlaying());
    player.Cancel();
    // The teardown goes on in the background; counting starts once it is done
    // (an automatic sink makes a stand-in sink of its own at NULL).
    ASSERT_TRUE(WaitUntil([&] { return PipelineState() == GST_STATE_NULL; }, 10s));
    ElementLog sources(control->Pipeline(), "Source/Network");
    watch.Mark();
    for (int i = 0; i < count; ++i) {
        // "Recieve" closes what is open, then opens the station.
        player.Cancel();
        player.Open(stations[i % 2]);
        Dwell(i);
        if (i % 2 == 1) { // and "Cancel" stops, as often as stations change
            player.Stop();
            EXPECT_EQ(Play(), PlayState::Stopped);
            Dwell(i + 3);
        }
    }
    player.Cancel();
    // Everything the switches made is gone once the player is closed and the
    // last messages are handled.
    EXPECT_TRUE(WaitUntil([&] { return watch.NoneMore(); }, 10s));
    for (const auto& [type, n] : watch.MoreSinceMark())
        EXPECT_LE(n, 0) << n << " more " << type << " alive than before the switches";
    const ElementLog::Counts made = sources.Get();
    EXPECT_GT(made.made.size(), 0u);
    EXPECT_EQ(made.overlapping, 0) << "a network source was made before the last one was gone";
    EXPECT_EQ(made.removedOnUi, 0) << "a network source was taken down on the UI thread";

    // Still a working player: the last station plays, with no message.
    player.Open(stations[1]);
    EXPECT_TRUE(WaitPlaying()) << Opened() << ", " << Play();
    EXPECT_EQ(player.GetIsError(), FALSE);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
}

// The server goes away for longer than reconnection ever lasted before it gave
// up, with the network reported down meanwhile: the dialog shows waiting, no
// box, one outage; the network back, the station plays again at once rather
// than after the offline pause.
class DialogOutage : public DialogFixture {
protected:
    DialogOutage() : DialogFixture(false) {}
};

TEST_F(DialogOutage, AStationLostForLongIsWaitedForAndPlaysAgainWhenTheNetworkIsBack) {
    if (!media::Available())
        GTEST_SKIP() << "ffmpeg is needed to make the test stream";
    StreamTestServer::Options options;
    options.loop = {media::Mp3Loop()};
    options.bytesPerSecond = 128000 / 8;
    StreamTestServer server(options);
    WriteCatalogue(QStringLiteral("1,Live,%1\r\n").arg(server.Url()).toLatin1());
    Make();
    ASSERT_TRUE(created);
    auto* control = qobject_cast<CGstPlayerControl*>(remote::Access::Player(*dlg).GetControl());
    ASSERT_TRUE(control);
    control->SetStallTimeout(3000);
    control->SetReconnectDelays({200}); // the old code gave up after the list
    int outages = 0;
    QObject::connect(&remote::Access::NowPlaying(*dlg), &CNowPlaying::interruptedChanged, dlg.get(),
                     [&] { outages += remote::Access::NowPlaying(*dlg).IsInterrupted() ? 1 : 0; });
    const QString waiting = QStringLiteral("ストリームの開始待ち状態です。");
    const QString playing = QStringLiteral("ストリームが再生されています。");
    const auto fields = [&] {
        return (Field(IDC_PLAYSTATE) + QStringLiteral(" / ") + Field(IDC_OPENSTATE)).toStdString();
    };

    ClickRow(0);
    Press(IDC_RECEIVE);
    ASSERT_TRUE(WaitUntil([&] { return Field(IDC_PLAYSTATE) == playing; }, 20s)) << fields();

    server.Stop();
    control->SetNetworkAvailable(false);
    ASSERT_TRUE(WaitUntil([&] { return Field(IDC_PLAYSTATE) == waiting; }, 10s)) << fields();
    const int reconnects = control->ReconnectCount();
    Pump(2s); // ten tries at the fast pace
    EXPECT_LE(control->ReconnectCount(), reconnects + 1) << "fast retries while offline";
    EXPECT_EQ(Field(IDC_PLAYSTATE), waiting);
    EXPECT_EQ(remote::Access::Player(*dlg).GetIsError(), FALSE);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();

    ASSERT_TRUE(server.Restart());
    control->SetNetworkAvailable(true);
    // Well inside the offline pause of 10 s.
    EXPECT_TRUE(WaitUntil([&] { return Field(IDC_PLAYSTATE) == playing; }, 8s)) << fields();
    EXPECT_EQ(outages, 1);
    EXPECT_FALSE(remote::Access::NowPlaying(*dlg).IsInterrupted());
    EXPECT_TRUE(boxes.empty());
}
