#!/usr/bin/python3
"""Turns the benchmark programs' JSON results into the ratio table of
bench/README.md (Markdown on standard output).

Usage: bench/report.py RESULTS_DIR

Every ratio is a cost ratio: the plug-in's cost divided by its peer's or its
limit's cost for the same work (CPU per sample, per exchange or per stream;
exchanges per minute against the goal). Below 1 the plug-in is cheaper.

The audio, exchange and stream benchmarks run interleaved rounds themselves
and report the median of the rounds' ratios and their range. The JSON
benchmarks run as repetitions in random order (Google Benchmark's random
interleaving); a ratio there is the ratio of the medians, its range the
smallest and largest ratio of the repetitions taken pairwise in order.
"""

import glob
import json
import os
import statistics
import sys


def normal_name(name):
    """The name without the parts the options add (iterations, repeats, manual_time)."""
    parts = [p for p in name.split("/")
             if not (p.startswith("iterations:") or p.startswith("repeats:") or p == "manual_time")]
    return "/".join(parts)


def load(results_dir):
    """Every iteration run by benchmark name, and the context of the last file."""
    runs = {}
    context = {}
    for path in sorted(glob.glob(os.path.join(results_dir, "*.json"))):
        with open(path) as f:
            try:
                data = json.load(f)
            except ValueError:
                continue
        context = data.get("context", context)
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
                continue
            runs.setdefault(normal_name(b.get("run_name", b["name"])), []).append(b)
    return runs, context


def seconds(b):
    """The benchmark's own time per iteration in seconds (manual time when used)."""
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    t = b["real_time"] if b["name"].endswith("manual_time") else b["cpu_time"]
    return t * unit


def fmt(v, digits=3):
    if v is None:
        return "n/a"
    if abs(v) >= 1000:
        return "{:,.0f}".format(v)
    return "{:.{}g}".format(v, digits)


def span(lo, hi):
    if lo is None or hi is None:
        return ""
    return "%s to %s" % (fmt(lo), fmt(hi))


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []

    def one(self, name):
        """The single run of a benchmark that runs once (its own rounds inside)."""
        r = self.runs.get(name)
        return r[-1] if r else None

    def row(self, what, subject, peer, ratio=None, lo=None, hi=None, note=""):
        self.rows.append((what, subject, peer, fmt(ratio) if ratio is not None else "n/a",
                          span(lo, hi), note))

    def rounds_row(self, b, what, subject, peer, key, note=""):
        """A row from a benchmark's own median and range of key."""
        self.row(what, subject, peer, b.get(key), b.get(key + "_min"), b.get(key + "_max"), note)

    def markdown(self):
        out = ["| what | plug-in | peer or limit | cost ratio | range | note |",
               "|---|---|---|---|---|---|"]
        for r in self.rows:
            out.append("| " + " | ".join(r) + " |")
        return "\n".join(out)


def rate(v):
    return (fmt(v / 1e6) + " M/s") if v is not None else "n/a"


def audio(t):
    memcpy = t.one("BM_MemcpyPcm")
    for bits, label, peer in ((8, "G.711 mu-law", "pcm_mulaw"),
                              (2, "G.726-16", "g726le code_size 2"),
                              (3, "G.726-24", "g726le code_size 3"),
                              (4, "G.726-32", "g726le code_size 4"),
                              (5, "G.726-40", "g726le code_size 5")):
        b = t.one("BM_EncodeAgainstFfmpeg/bits:%d" % bits)
        if b is None:
            continue
        ours = b.get("plugin_samples_per_s")
        t.rounds_row(
            b, "audio %s, CPU per sample" % label, rate(ours),
            "libavcodec %s in the same process %s" % (peer, rate(b.get("ffmpeg_samples_per_s"))),
            "cost_ratio",
            "%s rounds, blocks of %s samples; same bytes: %s"
            % (fmt(b.get("rounds")), fmt(b.get("block_samples")),
               "yes" if b.get("same_output") else "no"))
        if bits == 8 and memcpy is not None and ours:
            limit = memcpy.get("samples_per_s")
            t.row("audio G.711 mu-law against memcpy", rate(ours), "memcpy of the PCM %s"
                  % rate(limit), limit / ours if limit else None, note="the limit")


def us(v):
    return (fmt(v) + " us") if v is not None else "n/a"


def exchange(t):
    for target, label in ((0, "408 device info"), (1, "407 16-channel list")):
        b = t.one("BM_ExchangeAgainstCurl/target:%d" % target)
        if b is None:
            continue
        curl = "curl program, same URL with --digest %s" % us(b.get("curl_program_us"))
        note = "%s rounds of %s exchanges; requests per exchange: plug-in %s, curl %s" % (
            fmt(b.get("rounds")), fmt(b.get("exchanges_per_round")),
            fmt(b.get("requests_command")), fmt(b.get("requests_curl_program")))
        t.rounds_row(b, "exchange %s: whole command, CPU" % label, us(b.get("command_us")), curl,
                     "command_vs_curl_program", note)
        t.rounds_row(b, "exchange %s: transport alone, CPU" % label, us(b.get("transport_us")),
                     curl, "transport_vs_curl_program",
                     "curl keeps its connection: %s connections per URL; the plug-in opens one "
                     "per exchange" % fmt(b.get("curl_program_connections_per_url")))
        t.rounds_row(b, "exchange %s: transport alone, CPU" % label, us(b.get("transport_us")),
                     "libcurl, new handle per exchange %s" % us(b.get("libcurl_new_handle_us")),
                     "transport_vs_libcurl_new_handle", "what the plug-in does, done by libcurl")
        t.rounds_row(b, "exchange %s: transport alone, CPU" % label, us(b.get("transport_us")),
                     "libcurl, one handle for the loop %s" % us(b.get("libcurl_one_handle_us")),
                     "transport_vs_libcurl_one_handle",
                     "libcurl's floor: %s requests per exchange (connection and Digest kept)"
                     % fmt(b.get("requests_libcurl_one_handle")))


def paired(t, ours_name, theirs_names):
    """Median ratio of ours to the sum of theirs, and the range of the pairwise ratios."""
    ours = t.runs.get(ours_name)
    theirs = [t.runs.get(n) for n in theirs_names]
    if not ours or not all(theirs):
        return None, None, None, (None, None)
    a = [seconds(b) for b in ours]
    bs = [[seconds(b) for b in r] for r in theirs]
    peer = [sum(x) for x in zip(*bs)]
    ratios = [x / y for x, y in zip(a, peer) if y > 0]
    med_a = statistics.median(a)
    med_p = statistics.median(peer)
    return med_a, med_p, med_a / med_p, (min(ratios), max(ratios)) if ratios else (None, None)


def json_rows(t):
    for arg in (1, 2, 0):
        name = "BM_PluginReader/answer:%d" % arg
        b = t.one(name)
        if b is None:
            continue
        note = "%s bytes" % fmt(b.get("answer_bytes"))
        if not b.get("succeeded"):
            note += "; the command FAILS"
        ours, parse, r, (lo, hi) = paired(t, name, ["BM_JsonCppParse/answer:%d" % arg])
        if ours is None:
            continue
        t.row("reader %s" % b.get("label", ""), us(ours * 1e6),
              "JsonCpp parse of the same text %s" % us(parse * 1e6), r, lo, hi, note)
        if b.get("succeeded"):
            ours, both, r, (lo, hi) = paired(
                t, name,
                ["BM_JsonCppParse/answer:%d" % arg, "BM_DispatcherEnvelopeParse/answer:%d" % arg])
            if ours is not None:
                t.row("reader %s" % b.get("label", ""), us(ours * 1e6),
                      "that parse + the dispatcher's envelope parse %s" % us(both * 1e6),
                      r, lo, hi, "the dispatcher parses every answer a second time")
    for arg in (0, 1):
        name = "BM_PluginBodyBuilder/body:%d" % arg
        b = t.one(name)
        if b is None:
            continue
        ours, render, r, (lo, hi) = paired(t, name, ["BM_JsonCppRender/body:%d" % arg])
        if ours is not None:
            t.row("builder %s" % b.get("label", ""), us(ours * 1e6),
                  "JsonCpp styled rendering + answer parse %s" % us(render * 1e6), r, lo, hi,
                  "%s bytes" % fmt(b.get("body_bytes")))
        ours, build, r, (lo, hi) = paired(t, name, ["BM_JsonCppBuildAndRender/body:%d/move:0" % arg])
        if ours is not None:
            t.row("builder %s" % b.get("label", ""), us(ours * 1e6),
                  "JsonCpp tree built member by member + rendering %s" % us(build * 1e6),
                  r, lo, hi, "building the tree is JsonCpp's own cost")


def pct(v):
    return (fmt(v) + " % of a core") if v is not None else "n/a"


def stream(t):
    cases = (
        ("streams:1/decode:0", "live stream, no decoding, 1 stream", "ffmpeg -c copy -f null", ""),
        ("streams:8/decode:0", "live stream, no decoding, 8 at once, per stream",
         "8 ffmpeg -c copy -f null", ""),
        ("streams:1/decode:1", "live stream, decoded to YUV", "ffmpeg -f null (decoding)", ""),
        ("streams:1/decode:2", "live stream, decoded to RGB", "ffmpeg -f null (decoding)",
         "RGB adds the colour conversion FFmpeg does not do; "),
    )
    for args, what, peer, extra in cases:
        b = t.one("BM_StreamAgainstFfmpeg/" + args)
        if b is None:
            continue
        t.rounds_row(b, what, pct(b.get("plugin_cpu_percent")),
                     "%s %s" % (peer, pct(b.get("ffmpeg_cpu_percent"))), "cost_ratio",
                     "%ssteady state, %s rounds of %s s; start-up CPU %s ms (FFmpeg %s ms); "
                     "Start to first frame %s ms; %s threads per stream"
                     % (extra, fmt(b.get("rounds")), fmt(b.get("window_s")),
                        fmt(b.get("plugin_startup_cpu_ms")), fmt(b.get("ffmpeg_startup_cpu_ms")),
                        fmt(b.get("first_frame_ms")), fmt(b.get("threads_per_stream"))))
    b = t.one("BM_LiveStreamUnderWine")
    if b is not None:
        t.row("live stream of the Windows build under Wine (korb-host.exe live), 1 stream",
              pct(b.get("wine_cpu_percent")),
              "Linux korb-host live %s; ffmpeg -c copy -f null %s"
              % (pct(b.get("linux_cpu_percent")), pct(b.get("ffmpeg_cpu_percent"))),
              b.get("wine_over_linux"),
              note="ratio to the Linux build; %s of it the wineserver's; %s rounds"
              % (pct(b.get("wineserver_cpu_percent")), fmt(b.get("rounds"))))


def load_rows(t):
    b = t.one("BM_Logins")
    if b is not None:
        for key, what in (("first_login", "first login to a recorder"),
                          ("second_login", "second login, same recorder"),
                          ("logins16", "16 logins to one recorder")):
            t.row(what, "%s requests, %s ms" % (fmt(b.get(key + "_requests")),
                                                 fmt(b.get(key + "_ms"))), "")
    b = t.one("BM_GetStreamToFirstFrame")
    if b is not None:
        t.row("camera GetStream to first frame at the host", fmt(b.get("first_frame_ms")) + " ms",
              "", note="GetStream returns after %s ms with %s requests to the recorder"
              % (fmt(b.get("getstream_returned_ms")), fmt(b.get("getstream_requests"))))
    for args in ("cameras:16/streaming:0", "cameras:16/streaming:1", "cameras:64/streaming:0"):
        b = t.one("BM_RecorderLoad/" + args)
        if b is None:
            continue
        parts = sorted(((v, k[len("per_min "):]) for k, v in b.items()
                        if k.startswith("per_min ")), reverse=True)
        t.row("recorder load, %s cameras%s, events on, host polling every 5 s: exchanges per "
              "minute at the recorder" % (fmt(b.get("cameras")),
                                          " streaming" if b.get("streaming") else ""),
              fmt(b.get("exchanges_per_min")), "goal %s" % fmt(b.get("goal_per_min")),
              b.get("cost_ratio"),
              note="; ".join("%s %s" % (what, fmt(v)) for v, what in parts)
              + "; %s simulated minutes, host polls %s a minute; first minute %s (every "
              "channel's first fetches), busiest later minute %s, last %s minutes %s a minute" % (
                  fmt(b.get("simulated_minutes")), fmt(b.get("host_polls_per_min")),
                  fmt(b.get("first_minute")), fmt(b.get("busiest_later_minute")),
                  fmt(b.get("last_minutes")), fmt(b.get("last_minutes_per_min"))))
    b = t.one("BM_Scale")
    if b is not None:
        t.row("logins of 256 cameras", "median %s ms, max %s ms" % (
            fmt(b.get("login_ms_median")), fmt(b.get("login_ms_max"))), "",
            note="%s over 500 ms; after logging all out %s kB per camera kept, %s threads"
            % (fmt(b.get("logins_over_500ms")), fmt(b.get("after_logout_rss_kb_per_camera")),
               fmt(b.get("after_logout_threads"))))


# The goal for the 32-bit host: 256 cameras with events on in this much
# address space.
ADDRESS_SPACE_GOAL_MIB = 512


def footprint_rows(t, results_dir):
    """Memory per camera from camera_footprint, one file per build."""
    for build in ("native", "i386"):
        path = os.path.join(results_dir, "footprint-%s.json" % build)
        try:
            with open(path) as f:
                b = json.load(f)
        except (OSError, ValueError):
            continue
        bits = "%s-bit build" % b.get("bits", "?")
        span_text = "slope from %s to %s cameras over 16 recorders" % (
            b.get("first_cameras"), b.get("cameras"))
        for key, what in (("logged_in", "logged in"), ("events_on", "record-status events on")):
            v = b.get(key, {})
            t.row("memory per camera, %s, %s" % (what, bits),
                  "%s kB address space, %s kB resident, %s threads"
                  % (fmt(v.get("vm_kb_per_camera")), fmt(v.get("rss_kb_per_camera")),
                     fmt(v.get("threads_per_camera"))), "", note=span_text)
        a = b.get("all_events_on", {})
        start = b.get("start", {})
        if a.get("vm_kb") is not None:
            mib = a["vm_kb"] / 1024.0
            t.row("address space of the process with %s cameras, events on, %s"
                  % (b.get("cameras"), bits), "%s MiB" % fmt(mib),
                  "goal %d MiB" % ADDRESS_SPACE_GOAL_MIB, mib / ADDRESS_SPACE_GOAL_MIB,
                  note="the whole process (libraries, allocator arenas, %s threads); %s MiB "
                  "before the first login" % (fmt(a.get("threads")),
                                              fmt(start.get("vm_kb", 0) / 1024.0)))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    runs, context = load(sys.argv[1])
    t = Table(runs)
    audio(t)
    exchange(t)
    json_rows(t)
    stream(t)
    load_rows(t)
    footprint_rows(t, sys.argv[1])
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    print("Machine: %s, nproc %d, load average %s at the start, %s." % (
        model,
        os.cpu_count() or 0,
        ", ".join("%.1f" % v for v in context.get("load_avg", [])),
        context.get("date", ""),
    ))
    print()
    print(t.markdown())
    return 0


if __name__ == "__main__":
    sys.exit(main())
