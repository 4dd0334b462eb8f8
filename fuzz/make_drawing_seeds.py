"""Small workbooks with drawings for the workbook fuzz target, made with
`rowvault edit`: a picture of each kind, pictures between corners,
pictures on several sheets and shapes copied with rows. Usage:
make_drawing_seeds.py ROWVAULT OUTDIR"""
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / 'tests' / 'oracle'))
from picture_files import bmp, emf, jpeg_header, png, wmf  # noqa: E402


def main():
    cli, out = sys.argv[1], Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        t = Path(tmp)
        files = {'a.png': png(40, 20), 'a.jpg': jpeg_header(30, 30), 'a.bmp': bmp(8, 4), 'a.wmf': wmf(), 'a.emf': emf()}
        for name, data in files.items():
            (t / name).write_bytes(data)
        scripts = {
            'kinds': ''.join('picture %s %s\n' % (c, t / n) for c, n in zip(('A1', 'C3', 'E5', 'G7', 'I9'), files)),
            'corners': 'picture B2 %s D6\npicture B2 %s\nset A1 x\n' % (t / 'a.png', t / 'a.bmp'),
            'sheets': 'insert-sheets 2 2\npicture A1 %s\nsheet 2\npicture B2 %s\nsheet 3\npicture C3 %s\n'
                      'copy-sheet 1 4\n' % (t / 'a.png', t / 'a.png', t / 'a.jpg'),
            'copied': 'picture A2 %s B3\npicture A8 %s\ncopy-rows 1 4 10 2\ncopy-cols A B D 1\n'
                      'delete-rows 20 2\n' % (t / 'a.png', t / 'a.wmf'),
            'deleted': 'picture A1 %s\npicture A5 %s\npicture A9 %s\ndelete-picture 2\n' % (
                t / 'a.png', t / 'a.emf', t / 'a.png'),
        }
        for name, script in scripts.items():
            (t / (name + '.txt')).write_text(script)
            subprocess.run([cli, 'edit', '--new', str(out / ('drawing-' + name + '.xls')), str(t / (name + '.txt'))],
                           check=True)


if __name__ == '__main__':
    main()
