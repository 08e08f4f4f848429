#!/usr/bin/env python3
"""check-layers on a copy of this tree with one slip planted in it at a time."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='check-layers-')
        self.addCleanup(shutil.rmtree, self.tmp)
        for d in ('src', 'localplatform'):
            shutil.copytree(os.path.join(ROOT, d), os.path.join(self.tmp, d))
        self.graph = os.path.join(self.tmp, 'layers.txt')
        shutil.copy(os.path.join(HERE, 'layers.txt'), self.graph)

    def write(self, rel, text):
        with open(os.path.join(self.tmp, rel), 'w') as f:
            f.write(text)

    def edit(self, rel, old, new):
        path = os.path.join(self.tmp, rel)
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        self.write(rel, text.replace(old, new))

    def run_check(self):
        return subprocess.run([sys.executable, os.path.join(HERE, 'check-layers'), '--root', self.tmp,
                               '--graph', self.graph], capture_output=True, text=True)

    def test_the_copy_passes(self):
        r = self.run_check()
        self.assertEqual((r.returncode, r.stdout), (0, ''))

    def test_a_planted_include_fails_naming_file_and_line(self):
        cases = [
            ('src/cli/commands/planted.cpp', '#include <curl/curl.h>',
             'src/cli/commands/planted.cpp:3: cli/commands may not include <curl/curl.h>'),
            ('src/watch/planted.cpp', '#include <boost/asio.hpp>', 'watch may not include <boost/asio.hpp>'),
            ('src/bundle/planted.cpp', '#include <zstd.h>', 'bundle may not include <zstd.h>'),
            ('src/forward/planted.cpp', '#include "upload/bundle_upload.h"',
             'src/forward/planted.cpp:3: forward may not include "upload/bundle_upload.h" (upload)'),
            ('src/net/planted.h', '#include "tessclient/client/client.h"', 'net may not include'),
            ('src/cli/framework/planted.cpp', '#include "cli/follow/follow.h"',
             'cli/framework may not include "cli/follow/follow.h" (cli/follow)'),
            ('src/cli/follow/planted.cpp', '#include "cli/commands/root.h"', 'cli/follow may not include'),
            ('src/upload/planted.cpp', '#include "localplatform/server.h"', 'upload may not include'),
            ('src/compose/planted_test.cpp', '#include "localplatform/server.h"', 'compose may not include'),
            ('src/bundle/planted.cpp', '#include "compose/corpus_case_testing.h"', 'is for tests only'),
            ('src/base/planted.cpp', '#include "nowhere/thing.h"', 'belongs to no area'),
        ]
        for rel, include, expected in cases:
            with self.subTest(rel=rel, include=include):
                self.write(rel, f'// planted\n\n{include}\n')
                r = self.run_check()
                os.remove(os.path.join(self.tmp, rel))
                self.assertEqual(r.returncode, 1)
                self.assertIn(expected, r.stdout)
                self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)

    def test_tests_may_include_what_the_graph_gives_them(self):
        self.write('src/cli/framework/planted_test.cpp',
                   '#include <gtest/gtest.h>\n#include "cli/commands/root.h"\n#include "localplatform/server.h"\n')
        self.write('src/upload/planted_testing.h', '#include <gmock/gmock.h>\n#include "localplatform/server.h"\n')
        r = self.run_check()
        self.assertEqual((r.returncode, r.stdout), (0, ''))

    def test_an_allowance_no_longer_used_fails(self):
        with open(self.graph, 'a') as f:
            f.write('allow: src/cli/follow/preflight.cpp "cli/commands/options.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('src/cli/follow/preflight.cpp:1: no longer includes "cli/commands/options.h"', r.stdout)

    def test_an_area_the_graph_names_must_be_linked(self):
        self.edit('src/forward/CMakeLists.txt', ' tess_dockercli', '')
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn('forward may include dockercli, but tess_forward does not link tess_dockercli', r.stdout)


if __name__ == '__main__':
    unittest.main()
