"""Starts quorvex.exe for a test with its arguments handed to launch.exe one by one.

harness.Program.frontend joins the command line into one string; Wine then
quotes that string as a single argument as soon as it holds a blank, launch.exe
hands it on quotes and all, and CreateProcessW looks for a program named like
the whole line (error 2). Passed word by word, Wine quotes each argument the
way CommandLineToArgvW reads it back ("off " stays one word with its blank,
'' becomes an empty argument).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402


class Launched(harness.Program):
    def __init__(self, args, exe=harness.QUORVEX_EXE, env=None):
        super().__init__(None, env=env, exe_dir=os.path.dirname(exe))
        self.words = [harness.windows_path(exe), *args]

    def start(self):
        self.process = subprocess.Popen(
            [harness.wine_loader(), harness.LAUNCH_EXE, harness.windows_path(self.dir),
             *self.words], env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self


class CommandTestCase(harness.FrontEndTestCase):
    def launch(self, *args, exe=harness.QUORVEX_EXE, env=None):
        program = Launched(args, exe=exe, env=env).start()
        self.programs.append(program)
        return program
