"""Sound as a player hears it: the runtime plays game scripts' sounds through OpenAL Soft's
`wave` output, which writes the real mix to a WAV file. Fixtures are made by sox and
oggenc; what the file must hold is their decode by oggdec, sample for sample (mono 48 kHz
fixtures on a mono 48 kHz output pass through OpenAL unchanged): the profile-limited
sound, the loop repeating where the script let it run, the streamed file whole with a
silence where the window was minimised (and one for each time a loaded machine made it run
dry, which it says), a stream whose refills were held until it ran dry whole after a
silence, and sixteen streams under load played to their ends. A relaunch stops the old
game's music before the new game's plays. A damaged Ogg file costs its sound, with an
error line, and the game plays on."""
import array
import multiprocessing
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import programs  # noqa: E402
import orvel_x11 as x11  # noqa: E402

RATE = 48000
SILENCE_RUN = 200  # zero samples in a row that mark the end of a sound, not a zero crossing

SCENE_JS = r"""
var AE = jsb.AudioEngine;
function say(s) { console.log(s); }
var profile = new jsb.AudioProfile();
profile.name = 'ui';
profile.maxInstances = 1;
var phase = 1, loopId = -1, loopStart = 0, streamId = -1, announced = false;

var toneId = AE.play2d('tone.ogg', false, 1.0, profile);
say('tone ' + toneId + ' second ' + AE.play2d('tone.ogg', false, 1.0, profile));
AE.setFinishCallback(toneId, function (id, path) {
    say('finished ' + id + ' ' + path + ' state ' + AE.getState(id));
    loopId = AE.play2d('loop.ogg', true);
    say('loop ' + loopId);
    phase = 2;
});
jsb.onPause = function () { say('paused ' + AE.getState(streamId)); };
jsb.onResume = function () { say('resumed'); };

function gameTick() {
    if (phase === 2 && AE.getState(loopId) === 1) {
        if (!loopStart) loopStart = performance.now();
        if (performance.now() - loopStart > 1000) {
            AE.stop(loopId);
            say('loop stopped');
            phase = 3;
            loopStart = performance.now();
        }
    }
    // A moment of silence between the loop and the stream keeps them apart in the file.
    if (phase === 3 && streamId === -1 && performance.now() - loopStart > 300) {
        streamId = AE.play2d('long.ogg');
        AE.setFinishCallback(streamId, function (id, path) {
            say('stream finished ' + id + ' ' + path);
            close();
        });
    }
    if (phase === 3 && !announced && AE.getState(streamId) === 1) {
        announced = true;
        say('stream playing ' + AE.getDuration(streamId).toFixed(2));
    }
}
"""

MANY_STREAMS_JS = r"""
var AE = jsb.AudioEngine, left = 16, started = performance.now();
for (var i = 0; i < 16; i++) {
    var id = AE.play2d('s' + i + '.ogg');
    AE.setFinishCallback(id, function (id, path) {
        console.log('done ' + path + ' after ' + ((performance.now() - started) / 1000).toFixed(2));
        if (--left === 0) close();
    });
}
console.log('started ' + AE.getPlayingAudioCount());
"""

RELAUNCH_JS = r"""
var AE = jsb.AudioEngine, ticks = 0, launch = +(sys.localStorage.getItem('audio-launch') || '1');
console.log('launch ' + launch + ' finds ' + AE.getPlayingAudioCount());
// Music started at launch, as games do: each launch hears its own.
var music = AE.play2d('music.ogg', true);
AE.setFinishCallback(music, function () { console.log('music of launch ' + launch + ' finished'); });
function gameTick() {
    if (++ticks !== 30) return;
    if (launch < 3) {
        sys.localStorage.setItem('audio-launch', '' + (launch + 1));
        __restartVM();
        return;
    }
    sys.localStorage.removeItem('audio-launch');
    console.log('music state ' + AE.getState(music));
    AE.stop(music);
    var tone = AE.play2d('tone.ogg');
    AE.setFinishCallback(tone, function (id, path) {
        console.log('finished ' + path + ' playing ' + AE.getPlayingAudioCount());
        close();
    });
}
"""

NO_DEVICE_JS = r"""
var AE = jsb.AudioEngine, ticks = 0;
console.log('plays ' + AE.play2d('tone.ogg') + ' ' + AE.play2d('tone.ogg', true) + ' init ' + AE.lazyInit());
// A game that waits for its sounds before it starts.
AE.preload('tone.ogg', function (ok) { console.log('preload answered ' + ok + ' play ' + AE.play2d('tone.ogg')); });
function gameTick() {
    if (++ticks === 30) { console.log('still running ' + AE.getPlayingAudioCount()); close(); }
}
"""

END_IN_CALLBACK_JS = r"""
var AE = jsb.AudioEngine, later = -1, phase = 0;
var first = AE.play2d('tone.ogg');
AE.setFinishCallback(first, function () {
    // The engine ends inside its own update and starts again at once.
    AE.end();
    var again = AE.play2d('again.ogg');
    console.log('again ' + again);
    AE.setFinishCallback(again, function (id, path) {
        console.log('again finished ' + id + ' ' + path + ' state ' + AE.getState(id));
        phase = 1;
    });
});
function gameTick() {
    if (phase !== 1) return;
    phase = 2;
    later = AE.play2d('later.ogg');
    AE.setFinishCallback(later, function (id, path) { console.log('later finished ' + path); close(); });
}
"""

DAMAGED_JS = r"""
var AE = jsb.AudioEngine, ticks = 0;
var bad = AE.play2d('damaged.ogg');
AE.setFinishCallback(bad, function () { console.log('damaged finished'); });
AE.preload('damaged.ogg', function (ok) { console.log('preload damaged ' + ok); });
function gameTick() {
    if (++ticks !== 30) return;
    console.log('damaged state ' + AE.getState(bad));
    var id = AE.play2d('tone.ogg');
    AE.setFinishCallback(id, function (id, path) { console.log('finished ' + path); close(); });
}
"""
CHAINED_JS = r"""
var AE = jsb.AudioEngine, announced = false;
var id = AE.play2d('chained.ogg');
AE.setFinishCallback(id, function (id, path) { console.log('finished ' + path); close(); });
function gameTick() {
    if (!announced && AE.getState(id) === 1) {
        announced = true;
        console.log('playing ' + AE.getDuration(id).toFixed(2));
    }
}
"""
RAN_DRY_JS = r"""
var AE = jsb.AudioEngine, id = AE.play2d('long.ogg'), since = 0, starved = false;
AE.setFinishCallback(id, function (id, path) { console.log('finished ' + path); close(); });
function gameTick() {
    if (starved || AE.getState(id) !== 1) return;
    if (!since) since = performance.now();
    // Well inside the sound, so the stop shows as a silence with sound on both sides.
    if (performance.now() - since > 1000) {
        starved = true;
        __probeRunStreamsDry();
        console.log('refills held');
    }
}
"""
DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "audio")


def make_ogg(folder, name, seconds, synth, rate=RATE, channels=1, serial=None):
    wav = os.path.join(folder, name + ".wav")
    out = os.path.join(folder, name)
    subprocess.run([programs.find("sox"), "-q", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", wav,
                    "synth", str(seconds)] + synth.split(), check=True)
    subprocess.run([programs.find("oggenc"), "-Q", "-o", out, wav] + (["-s", str(serial)] if serial else []), check=True)
    os.remove(wav)
    return out


def oggdec(path):
    raw = subprocess.run([programs.find("oggdec"), "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", "-", path],
                         capture_output=True, check=True).stdout
    return array.array("h", raw)


def read_wav(path):
    """(channels, rate, samples) of a 16-bit WAV, also in the extensible form OpenAL writes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise AssertionError("not a WAV file: %s" % path)
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = array.array("h", body[:len(body) // 2 * 2])
        pos += 8 + size + (size & 1)
    return fmt[1], fmt[2], samples


def first_nonzero(samples, start=0):
    for i in range(start, len(samples)):
        if samples[i] != 0:
            return i
    return -1


def end_of_sound(samples, start):
    """Index where a run of SILENCE_RUN zeros begins, from start on (or the end)."""
    run = 0
    for i in range(start, len(samples)):
        run = run + 1 if samples[i] == 0 else 0
        if run == SILENCE_RUN:
            return i - SILENCE_RUN + 1
    return len(samples)


def silences_inside(out, at, sound):
    """Where the output, from at on, stops the sound and goes on with it after a silence:
    [(samples of the sound before, samples of silence)], or a text saying how the output
    parts from the sound (a sample lost, doubled or changed, or the sound cut short)."""
    gaps, i, o = [], 0, at
    while True:
        n = first_difference(out, o, sound, i, min(len(sound) - i, len(out) - o))
        i, o = i + n, o + n
        if i == len(sound):
            return gaps
        if o == len(out):
            return "the output ends %d samples before the sound does" % (len(sound) - i)
        if out[o] != 0:
            return "sample %d of the sound differs (%d, not %d)" % (i, out[o], sound[i])
        # A silence; the sound goes on (with sound[i], not zero) where the output does.
        resume = first_nonzero(out, o)
        if resume < 0:
            return "the output ends %d samples before the sound does" % (len(sound) - i)
        gaps.append((i, resume - o))
        o = resume


def plays_in_turn(out, sounds):
    """Where each of sounds [(samples, looping)] starts in the output, played from its
    start one after another: a looping one repeats until the next one or a silence cuts
    it, the others play whole; nothing plays after the last. Else a text saying where the
    output parts from that (two sounds heard at once, say)."""
    starts, o = [], 0
    for k, (sound, looping) in enumerate(sounds):
        lead = first_nonzero(sound)
        heard = first_nonzero(out, o)
        if heard < 0:
            return "sound %d is not heard" % k
        at = heard - lead
        if at < 0 or (starts and at <= starts[-1]):
            return "sound %d starts inside the one before it" % k
        n = 0
        if looping:
            while at + n < len(out) and out[at + n] == sound[n % len(sound)]:
                n += 1
            if n <= lead:
                return "sound %d differs from its decode at its start (sample %d)" % (k, at)
        else:
            n = first_difference(out, at, sound, 0, min(len(sound), len(out) - at))
            if n != len(sound):
                return "sound %d differs from its decode at its sample %d" % (k, n)
        starts.append(at)
        o = at + n
    if first_nonzero(out, o) >= 0:
        return "something plays after the last sound, from sample %d" % first_nonzero(out, o)
    return starts


def first_difference(a, a_start, b, b_start, count):
    for i in range(count):
        if a[a_start + i] != b[b_start + i]:
            return i
    return count


class Game:
    def __init__(self, test, script, fixtures, driver="wave", kept=None, made=None, rate=RATE, program=None):
        """Fixtures and the output are mono at rate; program: the probe for its test calls."""
        self.folder = tempfile.TemporaryDirectory()
        test.addCleanup(self.folder.cleanup)
        self.wav = os.path.join(self.folder.name, "out.wav")
        conf = os.path.join(self.folder.name, "alsoft.conf")
        with open(conf, "w") as f:
            f.write("[general]\ndrivers = %s\nfrequency = %d\nchannels = mono\nsample-type = int16\n"
                    "dither = false\noutput-limiter = false\n[wave]\nfile = %s\n" % (driver, rate, self.wav))
        files = {"main.js": script}
        for name, (seconds, synth) in fixtures.items():
            with open(make_ogg(self.folder.name, name, seconds, synth, rate=rate), "rb") as f:
                files[name] = f.read()
        for name, kept_name in (kept or {}).items():
            with open(os.path.join(DATA, kept_name), "rb") as f:
                files[name] = f.read()
        files.update(made or {})
        self.decoded = {name: oggdec(os.path.join(self.folder.name, name)) for name in fixtures}
        argv = x11.install_game(self.folder.name, files, program)
        env = dict(os.environ, ALSOFT_CONF=conf, ALSOFT_DRIVERS=driver,
                   XDG_DATA_HOME=os.path.join(self.folder.name, "data"))
        self.proc = x11.Process(argv, env=env, cwd=self.folder.name)
        test.addCleanup(self.proc.kill)

    def said(self):
        return x11.js_output(self.proc.lines)


class AudioSceneTest(unittest.TestCase):
    def test_profile_loop_stream_and_minimise(self):
        game = Game(self, SCENE_JS, {
            "tone.ogg": (0.4, "sine 300-1200 vol 0.5"),
            "loop.ogg": (0.25, "sine 500-4000 vol 0.4"),
            "long.ogg": (11.5, "sine 100-3000 vol 0.5"),
        })
        proc = game.proc
        wid = x11.find_window(proc)
        playing = proc.wait_for_line(lambda l: "JS: stream playing" in l)
        time.sleep(2.0)
        # The pause comes after the minimise is asked for and before its line is seen; the
        # resume after the restore is asked for and before its line is seen.
        asked_away = time.monotonic()
        x11.set_wm_state(wid, x11.ICONIC_STATE)
        proc.wait_for_line(lambda l: "JS: paused" in l, start=playing)
        seen_away = time.monotonic()
        time.sleep(1.0)
        asked_back = time.monotonic()
        x11.set_wm_state(wid, x11.NORMAL_STATE)
        proc.wait_for_line(lambda l: "JS: resumed" in l, start=playing)
        seen_back = time.monotonic()
        proc.wait_for_line(lambda l: "JS: stream finished" in l, start=playing)
        self.assertEqual(proc.wait(), 0)

        said = game.said()
        self.assertIn("tone 0 second -1", said)
        self.assertIn("Fail to play tone.ogg cause by limited max instance of AudioProfile", proc.lines)
        self.assertIn("finished 0 tone.ogg state -1", said)
        self.assertIn("loop 1", said)
        self.assertIn("paused 1", said)  # the record still says PLAYING while minimised
        self.assertIn("stream playing 11.50", said)
        self.assertIn("stream finished 2 long.ogg", said)

        channels, rate, out = read_wav(game.wav)
        self.assertEqual((channels, rate), (1, RATE))
        tone, loop, stream = game.decoded["tone.ogg"], game.decoded["loop.ogg"], game.decoded["long.ogg"]

        # The profile-limited sound, once, exactly.
        lead = first_nonzero(tone)
        at = first_nonzero(out) - lead
        self.assertEqual(first_difference(out, at, tone, 0, len(tone)), len(tone), "tone differs from oggdec")
        tone_end = end_of_sound(out, at + len(tone) - SILENCE_RUN)
        self.assertLessEqual(tone_end, at + len(tone), "one play only (the second was refused)")

        # The loop: the decode repeated back to back for about the second the script allowed.
        loop_at = first_nonzero(out, tone_end) - first_nonzero(loop)
        loop_end = end_of_sound(out, loop_at)
        played = loop_end - loop_at
        self.assertGreater(played, 3 * len(loop))
        self.assertLess(played, 3.0 * RATE)
        for i in range(played):
            if out[loop_at + i] != loop[i % len(loop)]:
                self.fail("loop differs from the repeated decode at %d of %d" % (i, played))

        # The stream: the whole decode in order, broken by the minimise's silence. A loaded
        # machine may stop it on its own too (a refill that came late), each stop with its
        # line; those silences are short and go on where they stopped.
        stream_at = first_nonzero(out, loop_end) - first_nonzero(stream)
        gaps = silences_inside(out, stream_at, stream)
        self.assertIsInstance(gaps, list, "a frame is missing, doubled or changed: %s" % gaps)
        # The mixer writes the file in real time; half a second allows for it running late.
        least, most = asked_back - seen_away, seen_back - asked_away
        paused = [(cut, n) for cut, n in gaps if (least - 0.5) * RATE < n < (most + 0.5) * RATE]
        self.assertEqual(len(paused), 1, "silences %s (samples in, samples) for %.2f to %.2f s minimised"
                         % (gaps, least, most))
        self.assertGreater(paused[0][0], RATE, "paused too early: %d samples in" % paused[0][0])
        dry = [l for l in proc.lines if "/long.ogg ran dry at " in l]
        self.assertLessEqual(len(gaps) - 1, len(dry), gaps)
        end = stream_at + len(stream) + sum(n for _, n in gaps)
        self.assertEqual(first_nonzero(out, end), -1, "nothing plays after the stream")


def burn(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pass


class ManyStreamsTest(unittest.TestCase):
    def test_sixteen_streams_under_load(self):
        fixtures = {"s%d.ogg" % i: (6.0, "sine %d vol 0.05" % (200 + 150 * i)) for i in range(16)}
        game = Game(self, MANY_STREAMS_JS, fixtures)
        # Every core busy for the whole run (bounded: the burners stop by themselves).
        burners = [multiprocessing.Process(target=burn, args=(25,)) for _ in range(os.cpu_count() or 2)]
        for b in burners:
            b.start()
        try:
            game.proc.wait_for_line(lambda l: "JS: started 16" in l)
            self.assertEqual(game.proc.wait(timeout=60), 0)
        finally:
            for b in burners:
                b.terminate()
                b.join()
        done = [t for t in game.said() if t.startswith("done ")]
        self.assertEqual(len(done), 16)
        for text in done:
            # A stream that stopped for good would count as finished early.
            self.assertGreaterEqual(float(text.split()[-1]), 5.9, text)
        # A stream whose refill came too late stops for a moment and says so; while none
        # did, the mix has no silence.
        if not any(" ran dry at " in l for l in game.proc.lines):
            _, _, out = read_wav(game.wav)
            start = first_nonzero(out)
            span = end_of_sound(out, start) - start
            self.assertGreaterEqual(span, int(5.95 * RATE), "a silence inside the streams' mix")


class RanDryTest(unittest.TestCase):
    def test_a_stream_that_ran_dry_plays_on_to_its_end(self):
        # The probe holds the refill thread until the source has played all it holds, as
        # a loaded machine or a long stall does. Mono 96 kHz streams past 5.5 s.
        rate = 96000
        game = Game(self, RAN_DRY_JS, {"long.ogg": (6.0, "sine 100-3000 vol 0.5")}, rate=rate,
                    program=x11.probe_binary())
        game.proc.wait_for_line(lambda l: "JS: finished long.ogg" in l, timeout=60)
        self.assertEqual(game.proc.wait(), 0)
        said = game.said()
        self.assertIn("refills held", said)
        self.assertEqual(said.count("finished long.ogg"), 1)

        channels, out_rate, out = read_wav(game.wav)
        self.assertEqual((channels, out_rate), (1, rate))
        stream = game.decoded["long.ogg"]
        at = first_nonzero(out) - first_nonzero(stream)
        gaps = silences_inside(out, at, stream)
        self.assertIsInstance(gaps, list, gaps)
        self.assertEqual(first_nonzero(out, at + len(stream) + sum(n for _, n in gaps)), -1,
                         "something plays after the stream")
        dry = [l for l in game.proc.lines if l.startswith("W/AudioPlayer: ")]
        self.assertGreaterEqual(len(dry), 1, "no line for the stream that ran dry")
        for line in dry:
            self.assertRegex(line, r"/long\.ogg ran dry at \d+\.\d\d s \(its refill came late\); "
                                   r"it plays on from there$")
        # One silence (or none, when the restart met the mixer's next pass) per stop; a
        # loaded machine may add stops of its own.
        self.assertLessEqual(len(gaps), len(dry), gaps)


class RelaunchTest(unittest.TestCase):
    def test_a_relaunch_stops_the_old_games_sounds(self):
        game = Game(self, RELAUNCH_JS, {"music.ogg": (0.25, "sine 500-4000 vol 0.4"),
                                        "tone.ogg": (0.3, "sine 660 vol 0.3")})
        game.proc.wait_for_line(lambda l: "JS: finished tone.ogg" in l)
        self.assertEqual(game.proc.wait(), 0)
        said = game.said()
        self.assertEqual([t for t in said if t.startswith("launch ")],
                         ["launch 1 finds 0", "launch 2 finds 0", "launch 3 finds 0"])
        self.assertIn("music state 1", said)
        self.assertIn("finished tone.ogg playing 0", said)
        self.assertEqual([t for t in said if t.startswith("music of launch")], [])

        # Each launch's music from its start, cut by the relaunch; none plays under
        # another; then the last launch's tone alone, and nothing after it.
        channels, rate, out = read_wav(game.wav)
        self.assertEqual((channels, rate), (1, RATE))
        music, tone = game.decoded["music.ogg"], game.decoded["tone.ogg"]
        starts = plays_in_turn(out, [(music, True), (music, True), (music, True), (tone, False)])
        self.assertIsInstance(starts, list, starts)


class NoDeviceTest(unittest.TestCase):
    def test_game_runs_on_without_sound(self):
        game = Game(self, NO_DEVICE_JS, {"tone.ogg": (0.3, "sine 440 vol 0.5")}, driver="nosuchdriver")
        game.proc.wait_for_line(lambda l: "JS: still running 0" in l)
        self.assertEqual(game.proc.wait(), 0)
        said = game.said()
        self.assertIn("plays -1 -1 init false", said)
        self.assertEqual([t for t in said if t.startswith("preload answered")], ["preload answered false play -1"])
        no_device = [l for l in game.proc.lines if "no audio device" in l]
        self.assertEqual(len(no_device), 1, no_device)


class EndInsideCallbackTest(unittest.TestCase):
    def test_an_engine_ended_and_made_again_in_a_finish_callback_plays(self):
        game = Game(self, END_IN_CALLBACK_JS, {
            "tone.ogg": (0.3, "sine 440 vol 0.5"),
            "again.ogg": (0.3, "sine 300-1200 vol 0.5"),
            "later.ogg": (0.3, "sine 900-400 vol 0.5"),
        })
        game.proc.wait_for_line(lambda l: "JS: later finished later.ogg" in l)
        self.assertEqual(game.proc.wait(), 0)
        said = game.said()
        self.assertIn("again 0", said)  # a new back end counts from 0
        self.assertIn("again finished 0 again.ogg state -1", said)
        self.assertEqual([l for l in game.proc.lines if "AudioPlayer" in l], [])

        # The new device writes the file afresh: the sound played from the callback, then
        # the later one, each exactly.
        channels, rate, out = read_wav(game.wav)
        self.assertEqual((channels, rate), (1, RATE))
        again, later = game.decoded["again.ogg"], game.decoded["later.ogg"]
        at = first_nonzero(out) - first_nonzero(again)
        self.assertGreaterEqual(at, 0, "nothing was heard")
        self.assertEqual(first_difference(out, at, again, 0, len(again)), len(again), "again.ogg differs from oggdec")
        later_at = first_nonzero(out, at + len(again)) - first_nonzero(later)
        self.assertEqual(first_difference(out, later_at, later, 0, len(later)), len(later),
                         "later.ogg differs from oggdec")
        self.assertEqual(first_nonzero(out, later_at + len(later)), -1, "nothing plays after the later sound")


class DamagedFileTest(unittest.TestCase):
    def test_a_damaged_ogg_costs_its_sound_not_the_game(self):
        # One byte changed in the setup header, page checksums valid: it used to end the
        # process with SIGFPE on the loading thread.
        game = Game(self, DAMAGED_JS, {"tone.ogg": (0.3, "sine 440 vol 0.5")},
                    kept={"damaged.ogg": "setup-header-damaged.ogg"})
        game.proc.wait_for_line(lambda l: "JS: finished tone.ogg" in l)
        self.assertEqual(game.proc.wait(), 0)
        said = game.said()
        self.assertIn("preload damaged false", said)
        self.assertIn("damaged state -1", said)
        self.assertNotIn("damaged finished", said)
        errors = [l for l in game.proc.lines if l.startswith("E/AudioDecoderOgg: cannot open ")]
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].endswith(
            "damaged.ogg: the decoder of stream section 0 cannot be set up (damaged setup header)"), errors)


class ChainedFileTest(unittest.TestCase):
    def test_a_section_in_another_format_ends_the_sound(self):
        # Mono 48 kHz, then a stereo 24 kHz section: one OpenAL buffer holds one format, so
        # the sound is the first section alone (it used to play the second at the wrong
        # pitch and report the length of both).
        with tempfile.TemporaryDirectory() as folder:
            first = make_ogg(folder, "first.ogg", 1.0, "sine 300-1200 vol 0.5", serial=1)
            second = make_ogg(folder, "second.ogg", 1.5, "sine 700 sine 1500 vol 0.5", rate=24000, channels=2,
                              serial=2)
            with open(first, "rb") as a, open(second, "rb") as b:
                chained = a.read() + b.read()
            expected = oggdec(first)
        game = Game(self, CHAINED_JS, {}, made={"chained.ogg": chained})
        game.proc.wait_for_line(lambda l: "JS: finished chained.ogg" in l)
        self.assertEqual(game.proc.wait(), 0)
        self.assertIn("playing 1.00", game.said())
        warned = [l for l in game.proc.lines if l.startswith("W/AudioDecoderOgg: ")]
        self.assertEqual(len(warned), 1, warned)
        self.assertTrue(warned[0].endswith("chained.ogg ends before stream section 1: its sample rate 24000 and "
                                           "channel count 2 differ from the first section's 48000 and 1"), warned)

        _, _, out = read_wav(game.wav)
        at = first_nonzero(out) - first_nonzero(expected)
        self.assertEqual(first_difference(out, at, expected, 0, len(expected)), len(expected),
                         "the first section differs from oggdec")
        self.assertEqual(first_nonzero(out, at + len(expected)), -1, "something plays after the first section")


if __name__ == "__main__":
    unittest.main()
