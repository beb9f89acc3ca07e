"""A save manager's move of the data folder across a game's relaunch, shared by the tests
of local storage and hot update."""
import os
import time


def move_away_across_relaunches(test, proc, folder, away, relaunch, prefix=""):
    """Takes the data folder away, relaunches the game (it calls __restartVM() when the
    file relaunch appears, then logs '<prefix>start ...' and '<prefix>best ...'), and
    puts the folder back: at once and a moment later. The relaunch must make no folder
    in its place, and the game must read its saves (best "216") once they are back."""
    for delay in (0, 0.1):
        with test.subTest(delay=delay):
            os.rename(folder, away)
            time.sleep(delay)
            mark = len(proc.lines)
            open(relaunch, "w").close()
            begun = proc.wait_for_line(lambda l: " JS: %sstart " % prefix in l, start=mark)
            proc.wait_for_line(lambda l: " JS: %sbest " % prefix in l, start=begun)
            test.assertFalse(os.path.exists(folder))
            os.rename(away, folder)
            mark = len(proc.lines)
            proc.wait_for_line(lambda l: l.endswith(' JS: %sbest "216"' % prefix), start=mark)
