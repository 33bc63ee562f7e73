/*
 * Builds the text pieces of an FFmpeg filter graph: locale-independent numbers, resampler filters,
 * labelled chains and joined statements. Filters go into chains, and chains become the statements
 * of one graph.
 */
#include "engine/graph/filter_graph_text.h"

#include "platform/number_format.h"

namespace zantoro {

std::string graphNumber(double value, int decimals) {
    return formatFixed(value, decimals);
}

std::string aresampleFilter(std::optional<int> sampleRate, int precision, bool maximumPrecision) {
    // Without a rate only layout and sample format are set; precision and maximumPrecision have no
    // effect.
    if (!sampleRate) return "aresample=ochl=stereo:osf=flt";
    int usedPrecision = maximumPrecision ? 28 : precision;
    return "aresample=osr=" + formatInteger(*sampleRate) +
           ":ochl=stereo:osf=flt:resampler=soxr:precision=" + formatInteger(usedPrecision);
}

std::string floatResampler(int sampleRate, int precision, std::string_view outputFormat) {
    return "aresample=osr=" + formatInteger(sampleRate) + ":ochl=stereo:osf=" + std::string(outputFormat) +
           ":isf=fltp:resampler=soxr:precision=" + formatInteger(precision);
}

std::string labelledFilterChain(std::string_view input, std::string_view output,
                                const std::vector<std::string>& filters) {
    std::string text = "[";
    text += input;
    text += "]";
    // A chain between two labels needs at least one filter, so an empty list becomes the
    // pass-through "[a]anull[b]".
    if (filters.empty()) {
        text += "anull";
    } else {
        for (size_t i = 0; i < filters.size(); ++i) {
            if (i > 0) text += ",";
            text += filters[i];
        }
    }
    text += "[";
    text += output;
    text += "]";
    return text;
}

std::string joinGraphStatements(const std::vector<std::string>& statements) {
    std::string text;
    for (size_t i = 0; i < statements.size(); ++i) {
        // Separators go only between statements: two give "a;b", one stays as it is, none gives an
        // empty string.
        if (i > 0) text += ";";
        text += statements[i];
    }
    return text;
}

}  // namespace zantoro
