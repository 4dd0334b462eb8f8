// Progress of export and csv on standard error: shown on a terminal (a pty),
// never on a pipe, and the results the same either way. The work is made long
// by feeding the input slowly (export) and reading the output slowly (csv).
#include <gtest/gtest.h>

#include "tests/TestPython.h"
#include "tests/TestScratchDir.h"

namespace rowvault {
namespace {

// Drives the export and csv commands through a Python script, each once with standard error on a
// pty and once on a pipe, and leaves the verdict to the script's own asserts. Threads drain the
// streams while the tool works, so that it cannot block on a full pipe. The parent closes its copy
// of the pty slave, or the master would not report the end. The csv check reads the rows.xls that
// the export check wrote on the terminal, so their order matters. The C++ test starts the script
// and looks at its exit status and last line.
constexpr const char* Script = R"PY(
import os, pty, re, subprocess, sys, threading, time

cli, work = sys.argv[1:3]
rows = b''.join(b'r%d|a|b|c\n' % i for i in range(40000))


def drain(fd, into):
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:  # the pty ends with EIO
            return
        if not data:
            return
        into.append(data)


def run(args, tty, feed=None, slow_reader=False):
    """(status, stdout, stderr, seconds) of cli ARGS, stderr a pty or a pipe."""
    if tty:
        master, slave = pty.openpty()
        err = slave
    else:
        master, slave = None, None
        err = subprocess.PIPE
    start = time.monotonic()
    p = subprocess.Popen([cli] + args, stdin=subprocess.PIPE if feed else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=err)
    errs, outs = [], []
    readers = [threading.Thread(target=drain, args=(master if tty else p.stderr.fileno(), errs))]
    if slow_reader:
        def slow():
            while True:
                data = p.stdout.read(8192)
                if not data:
                    return
                outs.append(data)
                time.sleep(0.02)
        readers.append(threading.Thread(target=slow))
    else:
        readers.append(threading.Thread(target=drain, args=(p.stdout.fileno(), outs)))
    if tty:
        os.close(slave)
    for t in readers:
        t.start()
    if feed:
        for i in range(0, len(feed), len(feed) // 30):
            p.stdin.write(feed[i:i + len(feed) // 30])
            p.stdin.flush()
            time.sleep(0.05)
        p.stdin.close()
    status = p.wait()
    for t in readers:
        t.join()
    if tty:
        os.close(master)
    return status, b''.join(outs), b''.join(errs), time.monotonic() - start


def check(name, tty_run, pipe_run, label):
    status, out, err, seconds = tty_run
    assert status == 0, (name, status, err)
    lines = err.split(b'\r')
    shown = [l for l in lines if l.startswith(label)]
    assert shown, (name, 'no progress on the terminal', err[:200])
    # At most four a second after the first half second, and cleared at the end.
    assert len(shown) <= 4 * seconds + 2, (name, len(shown), seconds)
    assert err.endswith(b'\r\x1b[K'), (name, err[-40:])
    status2, out2, err2, _ = pipe_run
    assert status2 == 0, (name, status2, err2)
    assert err2 == b'', (name, 'progress on a pipe', err2[:200])
    print(name, 'ok:', len(shown), 'updates in %.1f s, e.g.' % seconds, shown[-1].split(b'\x1b')[0].decode())
    return out, out2, shown


book = os.path.join(work, 'rows.xls')
_, _, shown = check('export', run(['export', '-o', book], True, feed=rows), run(['export', '-o', book + '2'], False, feed=rows),
      b'export: reading: ')
assert re.match(rb'export: reading: \d+\.\d MB\x1b\[K$', shown[0]), shown[0]
out, out2, shown = check('csv', run(['csv', book], True, slow_reader=True), run(['csv', book], False, slow_reader=True),
                  b'csv: ')
assert out == out2 and out.count(b'\r\n') == 40000, 'the text differs'
assert re.match(rb'csv: \d+ rows of 40000 rows \(\d+%\)\x1b\[K$', shown[-1]), shown[-1]
print('same text with and without a terminal')
)PY";

using CliProgressTest = TScratchDirTest;

// Slow streams stretch the runs past the half second before the first update. The 40000 rows make
// 508890 bytes, sent as 30 pieces of 16963 with a pause of 0.05 s after each, so export reads for
// about 1.5 s, and the limit then allows 4 * 1.5 + 2 = 8 updates.
TEST_F(CliProgressTest, ShownOnATerminalNeverOnAPipe) {
  // The script takes the tool's path and the work folder from sys.argv[1] and [2], so the two
  // arguments must keep this order.
  const auto run = testpython::RunPython(Dir, "progress.py", Script, {ROWVAULT_CLI, Dir.string()});
  EXPECT_EQ(run.Status, 0) << run.Out;
  // The script prints this line after its last assert, so finding it shows that both checks ran to
  // the end, not merely that Python exited with 0.
  EXPECT_NE(run.Out.find("same text with and without a terminal"), std::string::npos) << run.Out;
}

}  // namespace
}  // namespace rowvault
