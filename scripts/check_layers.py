#!/usr/bin/env python3
"""Checks that the source folders form layers: a file includes (#include "...")
only headers of its own folder or of folders below it, and tools/ only
platform/ and foundation/. Prints every include that runs against the order
and exits 1 when there is one. Tests, benchmarks and fuzz targets may include
anything. Run from anywhere."""
import os
import re
import sys

ORDER = ['platform', 'foundation', 'script', 'graphics', 'shell', 'media', 'text', 'stage', 'engine',
         'tags|lua|net', 'app']
LEVEL = {name: level for level, group in enumerate(ORDER) for name in group.split('|')}
TOOLS_MAY_INCLUDE = {'platform', 'foundation', 'tools'}
SKIP = {'tests', 'bench', 'fuzz', 'games', 'scripts', 'cmake'}
SOURCES = ('.c', '.cc', '.cpp', '.h', '.hpp')
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"/]+)/')

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
faults = []
for top in sorted(os.listdir(root)):
    path = os.path.join(root, top)
    if not os.path.isdir(path) or top.startswith('.') or top in SKIP or top.startswith('build'):
        continue
    if top not in LEVEL and top != 'tools':
        # Output folders of runs hold no sources; a folder of sources must
        # have its place.
        if any(name.endswith(SOURCES) for _, _, files in os.walk(path) for name in files):
            faults.append(f'{top}/: a source folder outside the order')
        continue
    for folder, _, files in os.walk(path):
        for name in files:
            if not name.endswith(SOURCES):
                continue
            source = os.path.join(folder, name)
            with open(source, errors='replace') as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m or m.group(1) == top or not os.path.isdir(os.path.join(root, m.group(1))):
                        continue
                    target = m.group(1)
                    if top == 'tools':
                        ok = target in TOOLS_MAY_INCLUDE
                    else:
                        ok = target in LEVEL and (LEVEL[target] < LEVEL[top])
                    if not ok:
                        faults.append(f'{os.path.relpath(source, root)} includes {line.strip()[len("#include "):]}')
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
