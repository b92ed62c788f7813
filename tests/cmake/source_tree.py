#!/usr/bin/python3
"""The source tree's listing, to show that the tests leave it as it was.

    source_tree.py record SOURCE_DIR STATE_FILE [EXCLUDED_DIR...]
    source_tree.py compare SOURCE_DIR STATE_FILE [EXCLUDED_DIR...]

record writes every file, folder and link below SOURCE_DIR with its
modification time (nanoseconds), size and, for a link, its target; compare
lists them again and exits 1 naming each one that was added, removed or
changed since (a folder changes when an entry is made or removed in it).
Left out: .git, the build folders (build/, build-*/ and the EXCLUDED_DIRs),
and the test references that setup installs (tests/node_modules,
tests/package-lock.json).
"""
import os
import sys


def listing(top, excluded):
    skip = {os.path.realpath(path) for path in excluded}
    entries = {}
    for folder, folders, files in os.walk(top):
        relative_folder = os.path.relpath(folder, top)
        kept = []
        for name in sorted(folders):
            path = os.path.join(folder, name)
            relative = os.path.normpath(os.path.join(relative_folder, name))
            if (relative == ".git" or (relative_folder == "." and (name == "build" or name.startswith("build-")))
                    or relative == "tests/node_modules" or os.path.realpath(path) in skip):
                continue
            if os.path.islink(path):
                files.append(name)  # a link is listed, not followed
            else:
                kept.append(name)
        folders[:] = kept
        for name in sorted(files):
            relative = os.path.normpath(os.path.join(relative_folder, name))
            if relative in (".git", "tests/package-lock.json"):
                continue
            entries[relative] = describe(os.path.join(folder, name))
        entries[os.path.normpath(relative_folder) + "/"] = describe(folder)
    return entries


def describe(path):
    info = os.lstat(path)
    if os.path.islink(path):
        return "link %d -> %s" % (info.st_mtime_ns, os.readlink(path))
    if os.path.isdir(path):
        return "folder %d" % info.st_mtime_ns
    return "file %d %d" % (info.st_mtime_ns, info.st_size)


def main(argv):
    if len(argv) < 4 or argv[1] not in ("record", "compare"):
        sys.stderr.write(__doc__)
        return 64
    top, state = argv[2], argv[3]
    now = listing(top, argv[4:])
    if argv[1] == "record":
        with open(state, "w", encoding="utf-8") as out:
            for path in sorted(now):
                out.write("%s\t%s\n" % (path, now[path]))
        print("source tree: %d entries recorded" % len(now))
        return 0
    before = {}
    with open(state, encoding="utf-8") as recorded:
        for line in recorded:
            path, _, what = line.rstrip("\n").partition("\t")
            before[path] = what
    changes = []
    for path in sorted(set(before) | set(now)):
        if path not in now:
            changes.append("removed: %s" % path)
        elif path not in before:
            changes.append("added:   %s (%s)" % (path, now[path]))
        elif before[path] != now[path]:
            changes.append("changed: %s (%s, was %s)" % (path, now[path], before[path]))
    if changes:
        print("the tests changed the source tree %s:" % top)
        print("\n".join(changes))
        return 1
    print("source tree: %d entries as they were" % len(now))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
