/*
 * Derives what the export overlay shows from its presentation data, without widgets or stored
 * state. exportFormatSections sorts the offered formats into groups, the string functions supply
 * the texts and symbols for them, and exportOverlayBlocks decides which parts appear. A format
 * reaches the picker only if groupFormats lists it, so a new format needs an entry there as well
 * as a first line.
 */
#include "views/overlay/export_overlay_presentation.h"

#include <array>
#include <set>

namespace zantoro {

namespace {
// The order within each list is the order of the buttons in the picker.
std::vector<ExportFormat> groupFormats(ExportFormatGroup g) {
    switch (g) {
        case ExportFormatGroup::wav:
            return {ExportFormat::wavFloat32, ExportFormat::wav24, ExportFormat::wav16};
        case ExportFormatGroup::mp3:
            return {ExportFormat::mp3_320, ExportFormat::mp3_256, ExportFormat::mp3_128,
                    ExportFormat::mp3_96};
        case ExportFormatGroup::m4a:
            return {ExportFormat::m4a_320, ExportFormat::m4a_256, ExportFormat::m4a_128,
                    ExportFormat::m4a_96};
    }
    // Reached only for a value outside the enum; the empty list then makes the caller drop the
    // section.
    return {};
}
}  // namespace

std::vector<ExportFormatSectionData> exportFormatSections(const std::vector<ExportFormatChoice>& choices) {
    std::vector<ExportFormatSectionData> sections;
    for (ExportFormatGroup g : {ExportFormatGroup::wav, ExportFormatGroup::mp3, ExportFormatGroup::m4a}) {
        ExportFormatSectionData section{g, {}};
        // Walking the fixed list rather than the choices makes the result independent of their
        // order: mp3_128, wav16, mp3_320 gives WAV with wav16, then MP3 with mp3_320 before
        // mp3_128.
        for (ExportFormat f : groupFormats(g)) {
            for (const auto& choice : choices) {
                if (choice.format == f) {
                    section.choices.push_back(choice);
                    break;
                }
            }
        }
        if (!section.choices.empty()) sections.push_back(std::move(section));
    }
    return sections;
}

// The returned views point at string literals, so they stay valid for the whole run.
std::string_view exportFormatGroupTitle(ExportFormatGroup group) {
    switch (group) {
        case ExportFormatGroup::wav:
            return "WAV";
        case ExportFormatGroup::mp3:
            return "MP3";
        case ExportFormatGroup::m4a:
            return "M4A";
    }
    return "";
}

std::string_view exportFormatGroupSymbol(ExportFormatGroup group) {
    switch (group) {
        case ExportFormatGroup::wav:
            return "waveform.path.ecg";
        case ExportFormatGroup::mp3:
            return "waveform.badge.plus";
        case ExportFormatGroup::m4a:
            return "waveform.circle";
    }
    return "";
}

// Unlike the title this is a lookup key, which the caller has to translate before showing it.
std::string_view exportFormatGroupSubtitleKey(ExportFormatGroup group) {
    switch (group) {
        case ExportFormatGroup::wav:
            return "exportFormat.wav.subtitle";
        case ExportFormatGroup::mp3:
            return "exportFormat.mp3.subtitle";
        case ExportFormatGroup::m4a:
            return "exportFormat.m4a.subtitle";
    }
    return "";
}

std::string_view exportFormatFirstLine(ExportFormat format) {
    switch (format) {
        case ExportFormat::wavFloat32:
            return "32-bit float";
        case ExportFormat::wav24:
            return "24-bit";
        case ExportFormat::wav16:
            return "16-bit";
        // MP3 and M4A share the text for equal rates; the section header tells them apart.
        case ExportFormat::mp3_320:
        case ExportFormat::m4a_320:
            return "320k";
        case ExportFormat::mp3_256:
        case ExportFormat::m4a_256:
            return "256k";
        case ExportFormat::mp3_128:
        case ExportFormat::m4a_128:
            return "128k";
        case ExportFormat::mp3_96:
        case ExportFormat::m4a_96:
            return "96k";
    }
    return "";
}

std::string_view exportFormatSecondLine(ExportFormat format) {
    // Everything outside the WAV group counts as kbps, so a new group without a bit rate would
    // need its own case.
    return group(format) == ExportFormatGroup::wav ? "PCM" : "kbps";
}

ExportOverlayBlocks exportOverlayBlocks(const ExportProgressPresentation& p) {
    ExportOverlayBlocks b;
    b.detail = !p.detail.empty();
    b.formatPicker = !p.formatChoices.empty();
    b.progress = p.showsProgressBar();
    // Completion wins over canCancel, so a finished export offers no cancel even if the flag is
    // still set.
    b.cancel = p.canCancel && !p.isComplete;
    // The overlay dereferences destinationURL whenever this block is on, so the has_value() test
    // has to stay part of the condition.
    b.result = p.isComplete && p.destinationURL.has_value();
    return b;
}

}  // namespace zantoro
