#include "engine/render_commands.h"

#include <gtest/gtest.h>

#include "engine/graph/ambience_convolution_graph.h"
#include "model/export_format.h"

namespace zantoro {
namespace {

TEST(RenderCommands, Inspection) {
    EXPECT_EQ(inspectionGraph(),
              "[0:a]aresample=osr=24000:ochl=stereo:osf=flt:resampler=soxr:precision=24,"
              "aformat=sample_fmts=flt:channel_layouts=stereo[inspect]");
    const auto args = inspectionArguments("/w/source.float32.wav");
    // Stops at a wrong count before the lists are compared item by item.
    ASSERT_EQ(args.size(), 17u);
    // -max_size stands before -i and so belongs to the input. The result goes to pipe:1 as
    // headerless float, which leaves no room for progress reports on standard output.
    EXPECT_EQ(args, (std::vector<std::string>{"-hide_banner", "-filter_complex_threads", "1", "-loglevel",
                                              "error", "-nostdin", "-max_size", "65536", "-i",
                                              "/w/source.float32.wav", "-filter_complex", inspectionGraph(),
                                              "-map", "[inspect]", "-f", "f32le", "pipe:1"}));
}

TEST(RenderCommands, RepairedOnce) {
    // The audio goes to a file here, so pipe:1 is free for progress, reported every 0.25 s. The
    // mapped label is fixed: a repair graph has to end in [work].
    EXPECT_EQ(repairPassArguments("/w/source.float32.wav", "R", "/w/source.repaired.float32.wav"),
              (std::vector<std::string>{"-hide_banner", "-filter_complex_threads", "1", "-nostats",
                                        "-stats_period", "0.25", "-progress", "pipe:1", "-nostdin", "-y",
                                        "-i", "/w/source.float32.wav", "-filter_complex", "R", "-map",
                                        "[work]", "-c:a", "pcm_f32le", "/w/source.repaired.float32.wav"}));
    // Ends in the same [work] pad as a repair graph, so what follows can be joined to the repaired
    // file or to the repair itself.
    EXPECT_EQ(repairedSourceHead(), "[0:a]aformat=sample_fmts=flt:channel_layouts=stereo[work]");
}

// A stage of a pipelined pass: a FIFO input as raw float, the impulse responses after it; the outputs in
// order, raw into a FIFO (in whole buffers, not a write per packet) or as a float WAV; progress only from the
// last stage.
TEST(RenderCommands, PipelineStages) {
    // The second output leaves out the third field, which makes it a WAV; the last argument,
    // false, marks a stage that is not the last and so reports no progress.
    const std::vector<std::string> head = pipelineStageArguments(
        {{"/w/source.float32.wav", {}}}, "H",
        {{"prelimit", "/w/prelimit.fifo", true}, {"prelimit_kept", "/w/output/.prelimit.wav"}}, false);
    // Each output's options stand between its -map and its path. The FIFO needs -f f32le because
    // its name tells FFmpeg no format, and -y because it already exists when FFmpeg opens it: with
    // -nostdin the overwrite question could not be answered.
    EXPECT_EQ(head, (std::vector<std::string>{"-hide_banner",
                                              "-filter_complex_threads",
                                              "1",
                                              "-nostats",
                                              "-loglevel",
                                              "error",
                                              "-nostdin",
                                              "-y",
                                              "-i",
                                              "/w/source.float32.wav",
                                              "-filter_complex",
                                              "H",
                                              "-map",
                                              "[prelimit]",
                                              "-flush_packets",
                                              "0",
                                              "-f",
                                              "f32le",
                                              "-c:a",
                                              "pcm_f32le",
                                              "/w/prelimit.fifo",
                                              "-map",
                                              "[prelimit_kept]",
                                              "-c:a",
                                              "pcm_f32le",
                                              "/w/output/.prelimit.wav"}));
    // The impulse responses follow the FIFO, each with its own options first.
    const std::vector<std::string> tail =
        pipelineStageArguments({rawFloatInput("/w/prelimit.fifo", 44100),
                                {"/w/ir/ll.wav", {}},
                                {"/w/ir/lr.wav", {"-guess_layout_max", "0"}}},
                               "T", {{"cache", "/w/p.wav"}}, true);
    // Raw float has no header, so format, rate and channel count have to precede the FIFO's -i;
    // the 44100 passed to rawFloatInput comes out as -ar 44100. The FIFO is input 0 and the
    // responses are inputs 1 and 2, the numbers a graph refers to them by. -guess_layout_max 0
    // applies to lr.wav alone, since it follows the -i of ll.wav.
    EXPECT_EQ(tail, (std::vector<std::string>{"-hide_banner",
                                              "-filter_complex_threads",
                                              "1",
                                              "-nostats",
                                              "-stats_period",
                                              "0.25",
                                              "-progress",
                                              "pipe:1",
                                              "-nostdin",
                                              "-y",
                                              "-f",
                                              "f32le",
                                              "-ar",
                                              "44100",
                                              "-ac",
                                              "2",
                                              "-i",
                                              "/w/prelimit.fifo",
                                              "-i",
                                              "/w/ir/ll.wav",
                                              "-guess_layout_max",
                                              "0",
                                              "-i",
                                              "/w/ir/lr.wav",
                                              "-filter_complex",
                                              "T",
                                              "-map",
                                              "[cache]",
                                              "-c:a",
                                              "pcm_f32le",
                                              "/w/p.wav"}));
}

TEST(RenderCommands, WavTranscode) {
    // The format's own arguments go in between -vn and the destination. FFmpeg carries 24-bit
    // audio in 32-bit samples, so output_sample_bits=24 sets the dither to the depth that
    // pcm_s24le keeps.
    EXPECT_EQ(wavTranscodeArguments("/j/master.float32.wav", *ffmpegArguments(ExportFormat::wav24),
                                    "/j/download.wav"),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-i",
                                        "/j/master.float32.wav", "-vn", "-af",
                                        "aresample=osf=s32:output_sample_bits=24:dither_method=triangular",
                                        "-c:a", "pcm_s24le", "/j/download.wav"}));
    // Index 8 is the filter text: seven arguments from -hide_banner to -vn, then -af at 7. An
    // argument added ahead of it shifts this index.
    EXPECT_EQ(wavTranscodeArguments("/i", *ffmpegArguments(ExportFormat::wav16), "/o")[8],
              "aresample=osf=s16:output_sample_bits=16:dither_method=triangular");
}

}  // namespace
}  // namespace zantoro
