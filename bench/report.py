#!/usr/bin/python3
"""Turns the benchmark programs' JSON results into the ratio table of
bench/README.md (Markdown on standard output).

Usage: bench/report.py RESULTS_DIR

Every ratio is a cost ratio: the plug-in's cost divided by its peer's or its
limit's (CPU per item, or requests per minute against the bound). Below 1 the
plug-in is cheaper. Of repeated runs the one with the least CPU time counts:
the run least disturbed by the rest of the machine.
"""

import glob
import json
import os
import sys


def normal_name(name):
    """The name without the parts the options add (iterations, repeats, manual_time)."""
    parts = [p for p in name.split("/")
             if not (p.startswith("iterations:") or p.startswith("repeats:") or p == "manual_time")]
    return "/".join(parts)


def load(results_dir):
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
            name = normal_name(b.get("run_name", b["name"]))
            best = runs.get(name)
            if best is None or b["cpu_time"] < best["cpu_time"]:
                runs[name] = b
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


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []

    def get(self, name, counter=None):
        b = self.runs.get(name)
        if b is None:
            return None
        if counter is None:
            return seconds(b)
        return b.get(counter)

    def row(self, what, subject, peer, r, note=""):
        self.rows.append((what, subject, peer, fmt(r, 3) if r is not None else "n/a", note))

    def markdown(self):
        out = ["| what | plug-in | peer or limit | cost ratio | note |", "|---|---|---|---|---|"]
        for r in self.rows:
            out.append("| " + " | ".join(r) + " |")
        return "\n".join(out)


def audio(t):
    mem = t.get("BM_MemcpyPcm", "samples_per_s")
    cases = [(8, "G.711 mu-law", "BM_FfmpegMulaw", "pcm_mulaw")]
    for bits in (2, 3, 4, 5):
        cases.append(
            (
                bits,
                "G.726-%d" % (bits * 8),
                "BM_FfmpegG726/bits:%d" % bits,
                "g726le code_size %d" % bits,
            )
        )
    for bits, label, peer_name, peer_label in cases:
        ours = t.get("BM_PluginEncode/bits:%d" % bits, "samples_per_s")
        peer = t.get(peer_name, "samples_per_s")
        t.row(
            "audio %s, samples/s" % label,
            fmt(ours and ours / 1e6) + " M",
            "FFmpeg %s %s M" % (peer_label, fmt(peer and peer / 1e6)),
            ratio(peer, ours),
        )
        t.row(
            "audio %s against memcpy" % label,
            fmt(ours and ours / 1e6) + " M",
            "memcpy %s M" % fmt(mem and mem / 1e6),
            ratio(mem, ours),
            "the limit",
        )


def exchange(t):
    for target, label in ((0, "408 device info"), (1, "407 16-channel list")):
        cmd = t.get("BM_PluginLapiCommand/target:%d" % target)
        transport = t.get("BM_PluginTransport/target:%d" % target)
        new = t.get("BM_CurlDigestNewHandle/target:%d" % target)
        reused = t.get("BM_CurlDigestReusedHandle/target:%d" % target)
        fresh = t.get("BM_CurlDigestFreshConnection/target:%d" % target)
        prog = t.get("BM_CurlProgram/target:%d" % target)
        us = lambda v: (fmt(v * 1e6) + " us") if v is not None else "n/a"  # noqa: E731
        rq = lambda n: t.get(n, "requests_per_exchange")  # noqa: E731
        t.row(
            "exchange %s: transport, CPU" % label,
            us(transport),
            "libcurl, new handle per exchange %s" % us(new),
            ratio(transport, new),
            "both %s requests per exchange" % fmt(rq("BM_PluginTransport/target:%d" % target)),
        )
        t.row(
            "exchange %s: transport, CPU" % label,
            us(transport),
            "libcurl, one handle for the loop %s" % us(reused),
            ratio(transport, reused),
            "libcurl's floor: %s requests per exchange (Digest kept)"
            % fmt(rq("BM_CurlDigestReusedHandle/target:%d" % target)),
        )
        t.row(
            "exchange %s: transport, CPU" % label,
            us(transport),
            "libcurl, one handle, new connection each time %s" % us(fresh),
            ratio(transport, fresh),
            "%s requests per exchange: the connection's share"
            % fmt(rq("BM_CurlDigestFreshConnection/target:%d" % target)),
        )
        t.row(
            "exchange %s: transport, CPU" % label,
            us(transport),
            "curl program, 1000 URLs in one run %s" % us(prog),
            ratio(transport, prog),
            "%s requests per URL"
            % fmt(rq("BM_CurlProgram/target:%d" % target)),
        )
        t.row(
            "exchange %s: whole command, CPU" % label,
            us(cmd),
            "the transport alone %s" % us(transport),
            ratio(cmd, transport),
            "the rest is JSON",
        )


def json_rows(t):
    for arg in (1, 2, 0):
        name = "BM_PluginReader/answer:%d" % arg
        b = t.runs.get(name)
        if b is None:
            continue
        ours = t.get(name)
        parse = t.get("BM_JsonCppParse/answer:%d" % arg)
        note = "%s bytes" % fmt(b.get("answer_bytes"))
        if not b.get("succeeded"):
            note += "; the command FAILS: the answer is cut at the 60000-byte response buffer"
        t.row(
            "reader %s" % b.get("label", ""),
            fmt(ours * 1e6) + " us",
            "JsonCpp parse of the same text %s us" % fmt(parse and parse * 1e6),
            ratio(ours, parse),
            note,
        )
        envelope = t.get("BM_DispatcherEnvelopeParse/answer:%d" % arg)
        if envelope is not None and b.get("succeeded"):
            t.row(
                "reader %s" % b.get("label", ""),
                fmt(ours * 1e6) + " us",
                "that parse + the dispatcher's envelope parse of the same text %s us"
                % fmt((parse + envelope) * 1e6),
                ratio(ours, parse + envelope),
                "the dispatcher parses every answer a second time",
            )
    for arg in (0, 1):
        name = "BM_PluginBodyBuilder/body:%d" % arg
        b = t.runs.get(name)
        if b is None:
            continue
        ours = t.get(name)
        render = t.get("BM_JsonCppRender/body:%d" % arg)
        build = t.get("BM_JsonCppBuildAndRender/body:%d/move:0" % arg)
        t.row(
            "builder %s" % b.get("label", ""),
            fmt(ours * 1e6) + " us",
            "JsonCpp styled rendering + answer parse %s us" % fmt(render and render * 1e6),
            ratio(ours, render),
            "%s bytes" % fmt(b.get("body_bytes")),
        )
        t.row(
            "builder %s" % b.get("label", ""),
            fmt(ours * 1e6) + " us",
            "JsonCpp tree built member by member + rendering %s us" % fmt(build and build * 1e6),
            ratio(ours, build),
            "building the tree is JsonCpp's own cost",
        )


def stream(t):
    def cpu(name):
        return t.get(name + "", "cpu_percent")

    raw = cpu("BM_PluginStreamRaw")
    copy = cpu("BM_FfmpegStreamCopy")
    yuv = cpu("BM_PluginStreamDecodeYuv")
    rgb = cpu("BM_PluginStreamDecodeRgb")
    dec = cpu("BM_FfmpegStreamDecode")
    pct = lambda v: (fmt(v) + " % of a core") if v is not None else "n/a"  # noqa: E731
    t.row("live stream, no decoding", pct(raw), "ffmpeg -c copy -f null %s" % pct(copy), ratio(raw, copy))
    t.row("live stream, decoded to YUV", pct(yuv), "ffmpeg -f null (decoding) %s" % pct(dec), ratio(yuv, dec))
    t.row(
        "live stream, decoded to RGB",
        pct(rgb),
        "ffmpeg -f null (decoding) %s" % pct(dec),
        ratio(rgb, dec),
        "RGB adds the colour conversion FFmpeg does not do",
    )
    ff = t.get("BM_PluginStreamRaw", "first_frame_ms")
    threads = t.get("BM_PluginStreamRaw", "threads_per_stream")
    t.row("Start to first frame at the host", fmt(ff) + " ms", "", None, "%s threads per stream" % fmt(threads))


def load_rows(t):
    name = "BM_Logins"
    b = t.runs.get(name)
    if b is not None:
        t.row(
            "first login to a recorder",
            "%s requests, %s ms" % (fmt(b.get("first_login_requests")), fmt(b.get("first_login_ms"))),
            "",
            None,
        )
        t.row(
            "second login, same recorder",
            "%s requests, %s ms" % (fmt(b.get("second_login_requests")), fmt(b.get("second_login_ms"))),
            "",
            None,
        )
        t.row(
            "16 logins to one recorder",
            "%s requests, %s ms" % (fmt(b.get("logins16_requests")), fmt(b.get("logins16_ms"))),
            "",
            None,
        )
    b = t.runs.get("BM_GetStreamToFirstFrame")
    if b is not None:
        t.row(
            "camera GetStream to first frame at the host",
            fmt(b.get("first_frame_ms")) + " ms",
            "",
            None,
            "GetStream returns after %s ms with %s requests to the recorder"
            % (fmt(b.get("getstream_returned_ms")), fmt(b.get("getstream_requests"))),
        )
    b = t.runs.get("BM_SteadyLoad")
    if b is not None:
        for key in sorted(b):
            if not key.startswith("per_min ") or "exchanges" in key:
                continue
            what = key[len("per_min "):]
            bound = b.get("bound " + what)
            t.row(
                "16 cameras streaming: %s per minute" % what,
                fmt(b[key]),
                "bound %s" % fmt(bound),
                ratio(b[key], bound),
                "exchanges (each two requests)",
            )
        t.row(
            "16 cameras streaming: all exchanges per minute",
            fmt(b.get("per_min exchanges, all")),
            "bound of the cached paths %s" % fmt(b.get("bound exchanges, cached paths")),
            ratio(b.get("per_min exchanges, all"), b.get("bound exchanges, cached paths")),
            "%s of them on paths no cache covers; %s simulated minutes, host polls %s a minute"
            % (
                fmt(b.get("per_min exchanges, not cached")),
                fmt(b.get("simulated_minutes")),
                fmt(b.get("host_polls_per_min")),
            ),
        )
    b = t.runs.get("BM_Scale")
    if b is not None:
        t.row(
            "256 cameras over 16 recorders: per logged-in camera",
            "%s kB, %s threads" % (fmt(b.get("rss_kb_per_camera")), fmt(b.get("threads_per_camera"))),
            "",
            None,
            "login median %s ms, max %s ms, %s over 500 ms"
            % (fmt(b.get("login_ms_median")), fmt(b.get("login_ms_max")), fmt(b.get("logins_over_500ms"))),
        )
        t.row(
            "256 cameras, record-status events on: per camera",
            "%s kB, %s threads"
            % (fmt(b.get("rss_kb_per_camera_events_on")), fmt(b.get("threads_per_camera_events_on"))),
            "",
            None,
            "after logout: %s kB per camera kept, %s threads"
            % (fmt(b.get("rss_kb_after_logout_per_camera")), fmt(b.get("threads_after_logout"))),
        )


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
