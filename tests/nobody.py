"""Running the command as nobody. As root, the tests drop to nobody so that
permission bits bind the command too; then the program and the directories it
works in must be reachable by every user, wherever the clone and $TMPDIR lie:
a 0700 home directory or a private temporary directory is not."""

import contextlib
import os
import shutil
import tempfile

UID = GID = 65534
# Every user may enter it, and a directory made in it is reachable by all.
SHARED_TMP = "/tmp"


def as_nobody():
    """Run in the child: as root, become nobody; otherwise stay as is."""
    if os.geteuid() == 0:
        os.setgid(GID)
        os.setuid(UID)


def scratch_directory(test):
    """A new directory, removed after `test`, that the user nobody can reach. Its
    own mode is the test's to set."""
    directory = tempfile.TemporaryDirectory(dir=SHARED_TMP, prefix="pelmot-test-")
    test.addCleanup(directory.cleanup)
    return directory.name


def scratch_work_tree(test):
    """A HOME and a directory to work in beside it, removed after `test`, under
    an .editorconfig that says root = true: no file of the machine counts."""
    top = scratch_directory(test)
    os.chmod(top, 0o755)
    with open(os.path.join(top, ".editorconfig"), "w") as f:
        f.write("root = true\n")
    home, work = os.path.join(top, "home"), os.path.join(top, "work")
    os.mkdir(home)
    os.mkdir(work)
    return home, work


def scratch_tmpdir(test):
    """A $TMPDIR for the command, removed after `test`: like /tmp, anyone may
    write in it, as the command does when it runs as nobody."""
    directory = scratch_directory(test)
    os.chmod(directory, 0o1777)
    return directory


@contextlib.contextmanager
def reachable_copy(program):
    """A copy of `program`, under its own name, that the user nobody can run."""
    directory = tempfile.mkdtemp(dir=SHARED_TMP, prefix="pelmot-bin-")
    try:
        os.chmod(directory, 0o755)
        copy = os.path.join(directory, os.path.basename(program))
        shutil.copyfile(program, copy)
        os.chmod(copy, 0o755)
        yield copy
    finally:
        shutil.rmtree(directory)
