#!/usr/bin/env python3
"""The layer check on small planted trees: what it refuses and what it lets through."""
import os, subprocess, sys, tempfile, unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-layers.py")
LAYERS = os.path.join(HERE, "..", "..", "cmake", "layers.txt")


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root, "--layers", LAYERS, "--edges"],
                              capture_output=True, text=True)
        return done.returncode, done.stdout


class LayerCheck(unittest.TestCase):
    def test_refused_includes(self):
        cases = [
            ("upward across layers", "VelvaneCore/jobs/Planted.h", '#include "VelvaneCore/cases/ProjectStore.h"\n',
             'VelvaneCore/jobs/Planted.h:1: #include "VelvaneCore/cases/ProjectStore.h": VelvaneCore/jobs/ '
             "(layer 5 stores) may not include VelvaneCore/cases/ (layer 5 stores)"),
            ("up from the ground", "VelvaneCore/platform/Planted.cpp", '\n#include "VelvaneCore/foundation/AppPaths.h"\n',
             "VelvaneCore/platform/Planted.cpp:2:"),
            ("right along a chain", "VelvaneCore/pdf/Planted.h", '#include "VelvaneCore/images/ImageService.h"\n',
             "may not include VelvaneCore/images/ (layer 4 engines)"),
            ("between folders sharing a place", "VelvaneCore/forms/Planted.h",
             '#include "VelvaneCore/comparison/Engine.h"\n', "may not include VelvaneCore/comparison/"),
            ("outside the chain", "VelvaneCore/updates/Planted.h", '#include "VelvaneCore/jobs/DocumentWorkLease.h"\n',
             "may not include VelvaneCore/jobs/"),
            ("core into the AI library", "VelvaneCore/agent/Planted.h", '#include "analysis/service/AnalysisService.h"\n',
             "may not include analysis/service/"),
            ("AI library into a program", "analysis/ocr/Planted.h", '#include "command-line/dispatcher/Reply.h"\n',
             "may not include command-line/"),
            ("program into program", "Velvane/shell/Planted.cpp", '#include "command-line/dispatcher/Reply.h"\n',
             "may not include command-line/"),
            ("a relative path", "VelvaneCore/export/Planted.cpp", '#include "../jobs/DocumentWorkLease.h"\n',
             "include by the full path"),
            ("a folder on no layer", "VelvaneCore/mystery/Planted.h", "#pragma once\n", "is on no layer"),
        ]
        for name, path, text, message in cases:
            with self.subTest(name):
                code, out = run_on({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)

    def test_downward_includes_pass_and_edges_are_listed(self):
        code, out = run_on({
            "VelvaneCore/cases/ProjectStore.cpp": '#include "VelvaneCore/jobs/DocumentWorkLease.h"\n'
                                                  '#include "VelvaneCore/records/CaseProject.h"\n',
            "VelvaneCore/records/CaseProject.h": '#include "VelvaneCore/platform/UUID.h"\n',
            "VelvaneCore/images/ImageService.h": '#include "VelvaneCore/pdf/PDFDocument.h"\n',
            "analysis/service/Service.cpp": '#include "analysis/ocr/Engine.h"\n#include "VelvaneCore/agent/X.h"\n',
            "command-line/commands/Run.cpp": '#include "analysis/service/Service.h"\n',
        })
        self.assertEqual(code, 0, out)
        self.assertIn("layer 5 stores\n  cases -> records (1), jobs (1)", out)
        self.assertIn("0 against the layers", out)


if __name__ == "__main__":
    unittest.main()
