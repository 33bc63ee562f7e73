// Renders every registered gallery shot and the whole studio window to PNG files, in light and dark, in
// English and Arabic (and in the languages a shot asks for), and the window over a small library and the
// library-in-use window in English, German, Arabic, Japanese and Hindi. Runs offscreen; see
// scripts/screenshots.sh.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/library_in_use_window.h"
#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "localization/app_language.h"
#include "localization/app_localization.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "platform/settings_store.h"
#include "studio/core/mastering_studio_view_model.h"
#include "views/gallery/gallery.h"
#include "views/look/studio_palette.h"
#include "views/look/toast_banner.h"

namespace {

using namespace zantoro;

const char* lookName(bool dark) {
    return dark ? "dark" : "light";
}

bool isRightToLeft(const std::string& languageID) {
    const AppLanguage* language = AppLanguage::find(languageID);
    return language && language->textDirection == AppLanguageTextDirection::rightToLeft;
}

void applyLook(bool dark, const std::string& languageID) {
    // As a light or dark desktop would: the window follows the application palette.
    QApplication::setPalette(
        views::studioQPalette(dark ? views::Appearance::dark : views::Appearance::light));
    AppLocalization::shared().setLanguage(languageID, /*persist=*/false);
    QApplication::setLayoutDirection(isRightToLeft(languageID) ? Qt::RightToLeft : Qt::LeftToRight);
}

bool save(const QImage& image, const QDir& folder, const std::string& name) {
    const QString path = folder.filePath(QString::fromStdString(name) + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "screenshots: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

std::vector<double> sampleWaveform(int seed, double scale) {
    std::vector<double> values(240);
    for (size_t i = 0; i < values.size(); ++i) {
        const double x = static_cast<double>(i);
        values[i] =
            scale * (0.35 + 0.3 * std::abs(std::sin(x * 0.11 + seed)) + 0.2 * std::abs(std::sin(x * 0.53)));
    }
    return values;
}

// Three songs, named in the language's script: being mastered, ready, failed.
std::vector<MasterTrack> sampleLibrary(const std::string& languageID) {
    std::vector<std::string> names = {"Morning Light (Extended Club Mix)", "Night Drive", "Demo Take 3"};
    if (languageID == "ar") names = {"ضوء الصباح (نسخة موسعة)", "قيادة ليلية", "تسجيل تجريبي ٣"};
    if (languageID == "ja") names = {"朝の光（エクステンデッド・ミックス）", "夜のドライブ", "デモ・テイク3"};
    if (languageID == "hi") names = {"सुबह की रोशनी (विस्तारित मिक्स)", "रात की सैर", "डेमो टेक 3"};
    std::vector<MasterTrack> tracks(3);
    for (size_t i = 0; i < tracks.size(); ++i) {
        MasterTrack& track = tracks[i];
        // A fixed id per song: the artwork drawn from it is the same in every run, so shots compare.
        track.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964" + std::to_string(20 + i));
        track.name = names[i];
        track.subtitle = "WAV";
        track.fileTypeLabel = "WAV";
        track.fileSize = "31.7 MB";
        track.duration = 184.0 + 37.0 * static_cast<double>(i);
        track.hasOriginalAudio = true;
        track.waveformSeed = static_cast<int64_t>(i) + 1;
        track.waveformValues = sampleWaveform(static_cast<int>(i), 0.8);
        track.rmsWaveformValues = sampleWaveform(static_cast<int>(i), 0.45);
    }
    tracks[0].stage = RenderStage::mastering;
    tracks[0].progress = 0.46;
    tracks[1].stage = RenderStage::ready;
    tracks[1].hasMasteredAudio = true;
    tracks[1].masteredWaveformValues = sampleWaveform(1, 0.95);
    tracks[1].masteredRMSWaveformValues = sampleWaveform(1, 0.6);
    tracks[1].metrics = MasterMetrics{-17.8, -14.0, -1.0, 7.2, 82, 91};
    tracks[2].stage = RenderStage::failed;
    return tracks;
}

// A studio for one shot: its settings, library and work files in the shot's own folders, never the
// user's, and no sound card.
StudioApplication::Options shotOptions(SettingsStore& settings, const std::string& languageID,
                                       const std::filesystem::path& data,
                                       const std::filesystem::path& scratch) {
    StudioApplication::Options options;
    options.settings = &settings;
    options.preferredLanguages = std::vector<std::string>{languageID};
    options.audioOutput = [] { return std::make_unique<NullAudioOutputDevice>(); };
    options.folders = LibraryFolders::under(data);
    options.temporaryFolder = scratch;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    // Shots never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform cannot size window frames and says so for every window.
    static QtMessageHandler standard = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.contains(QLatin1String("propagateSizeHints"))) return;
        if (standard) standard(type, context, message);
    });
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zantoro_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    // The same style everywhere, so shots compare across machines; the user's settings and library are
    // never touched.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QTemporaryDir scratch;
    SettingsStore::setSharedPathForTesting(std::filesystem::path(scratch.path().toStdString()) /
                                           "settings.json");
    setAppSupportRootForTesting(std::filesystem::path(scratch.path().toStdString()) / "data");
    StudioApplication::describeApplication();

    // ZANTORO_SHOTS=name,name renders only those gallery shots (and no window).
    std::vector<std::string> only;
    for (const QString& name : qEnvironmentVariable("ZANTORO_SHOTS").split(u',', Qt::SkipEmptyParts))
        only.push_back(name.trimmed().toStdString());
    bool ok = true;
    for (const gallery::Shot& shot : gallery::shots()) {
        if (!only.empty() && std::find(only.begin(), only.end(), shot.name) == only.end()) continue;
        std::vector<std::string> languages = {"en", "ar"};
        for (const auto& extra : shot.extraLanguages)
            if (extra != "en" && extra != "ar") languages.push_back(extra);
        for (const auto& languageID : languages) {
            for (bool dark : {false, true}) {
                applyLook(dark, languageID);
                gallery::ShotContext context{dark, languageID, isRightToLeft(languageID)};
                ok &= save(shot.render(context), folder, shot.name + "-" + languageID + "-" + lookName(dark));
            }
        }
    }

    if (!only.empty()) return ok ? 0 : 1;
    // The whole window as it opens.
    for (const std::string languageID : {"en", "ar"}) {
        for (bool dark : {false, true}) {
            applyLook(dark, languageID);
            SettingsStore settings(std::filesystem::path(scratch.path().toStdString()) /
                                   "window-settings.json");
            const std::filesystem::path scratchPath(scratch.path().toStdString());
            StudioApplication studio(shotOptions(settings, languageID, scratchPath / "data", scratchPath));
            studio.window().resize(1560, 960);
            studio.show();
            QApplication::processEvents();
            ok &= save(studio.window().grab().toImage(), folder,
                       std::string("window-empty-") + languageID + "-" + lookName(dark));
            // The narrowest window the content allows (the first row of the column widths).
            studio.window().resize(studio.window().minimumSizeHint());
            QApplication::processEvents();
            ok &= save(studio.window().grab().toImage(), folder,
                       std::string("window-narrowest-") + languageID + "-" + lookName(dark));
            studio.window().hide();
        }
    }

    // The window over a library of three songs: one being mastered, one ready, one failed; the ready one
    // selected. Names in the language's own script show how rows and cards fit them.
    for (const std::string languageID : {"en", "de", "ar", "ja", "hi"}) {
        for (bool dark : {false, true}) {
            applyLook(dark, languageID);
            const std::filesystem::path data = std::filesystem::path(scratch.path().toStdString()) /
                                               ("library-" + languageID + "-" + lookName(dark));
            SettingsStore settings(data / "settings.json");
            StudioApplication studio(
                shotOptions(settings, languageID, data, std::filesystem::path(scratch.path().toStdString())));
            if (MasteringStudioViewModel* vm = studio.viewModel()) {
                vm->store().library.replaceAll(sampleLibrary(languageID));
                vm->store().selectedTrackID = vm->store().library.get()[1].id;
            }
            studio.window().resize(1560, 960);
            studio.show();
            QApplication::processEvents();
            ok &= save(studio.window().grab().toImage(), folder,
                       std::string("window-library-") + languageID + "-" + lookName(dark));
            studio.window().resize(studio.window().minimumSizeHint());
            QApplication::processEvents();
            ok &= save(studio.window().grab().toImage(), folder,
                       std::string("window-library-narrowest-") + languageID + "-" + lookName(dark));
            studio.window().hide();
        }
    }
    // The toast after its text changes from a short notice to a long one: the capsule takes the new text's
    // size (a capsule kept at the first text's size shows the long one cut).
    {
        const std::string languageID = "en";
        applyLook(false, languageID);
        const std::filesystem::path data =
            std::filesystem::path(scratch.path().toStdString()) / ("toast-" + languageID);
        SettingsStore settings(data / "settings.json");
        StudioApplication studio(
            shotOptions(settings, languageID, data, std::filesystem::path(scratch.path().toStdString())));
        studio.window().resize(1300, 800);
        studio.show();
        QApplication::processEvents();
        const auto* toast = studio.window().findChild<views::ToastBanner*>(QStringLiteral("toast"));
        // The banner reaches the toast through the view model's notices and the window's posted events:
        // wait (bounded) until the toast shows the text, then let the window place it.
        auto showBanner = [&](MasteringStudioViewModel& vm, const std::string& text, const char* symbol) {
            vm.store().banner = BannerMessage{Uuid::random(), text, symbol};
            QElapsedTimer waited;
            waited.start();
            while (toast && toast->text() != QString::fromStdString(text) && waited.elapsed() < 5000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
        };
        if (MasteringStudioViewModel* vm = studio.viewModel()) {
            auto& texts = AppLocalization::shared();
            showBanner(*vm, texts.text("banner.notesSaved"), "checkmark.circle.fill");
            showBanner(
                *vm,
                texts.text("error.previewFailed.title") + ": " +
                    "No audio output device is available, so nothing can be heard until one is connected",
                "exclamationmark.triangle.fill");
        }
        ok &= save(studio.window().grab().toImage(), folder, "window-toast-changed-" + languageID);
        studio.window().hide();
    }
    // The window a start shows when another studio holds the library, in the languages of the library
    // window's shots: its title and message wrap inside the box, right to left where the language is.
    for (const std::string languageID : {"en", "de", "ar", "ja", "hi"}) {
        for (bool dark : {false, true}) {
            applyLook(dark, languageID);
            QMessageBox* box = makeLibraryInUseWindow(AppLocalization::shared());
            box->show();
            QApplication::processEvents();
            ok &= save(box->grab().toImage(), folder,
                       std::string("library-in-use-") + languageID + "-" + lookName(dark));
            delete box;
        }
    }
    return ok ? 0 : 1;
}
