"""The folder-order check of scripts/include_order.py on small trees of its own: an include that runs up the
order is reported with its file and line, one that runs down or stays in its folder is not."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "include_order.py")


def check(files, generated=None):
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, "src")
        for name, text in files.items():
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        command = [sys.executable, SCRIPT, "--src", src]
        if generated is not None:
            generated_dir = os.path.join(top, "generated")
            os.makedirs(generated_dir)
            for name, text in generated.items():
                with open(os.path.join(generated_dir, name), "w") as f:
                    f.write(text)
            command += ["--generated", generated_dir]
        run = subprocess.run(command, capture_output=True, text=True)
        return run.returncode, run.stdout


class IncludeOrderTest(unittest.TestCase):
    def test_includes_down_the_order_and_within_a_folder_pass(self):
        code, out = check({
            "common/url.h": "#pragma once\n#include <string>\n",
            "web/server.h": '#include "common/url.h"\n#include "web/context.h"\n',
            "handlers/health.cpp": '#include "services/db_roles.h"\n#include "web/server.h"\n',
            "main.cpp": '#include "handlers/health.h"\n#include "routes.h"\n',
            "routes.h": '#include "middlewares/cors.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_an_include_up_the_order_fails_with_its_file_and_line(self):
        code, out = check({
            "web/context.h": '#pragma once\n#include "common/url.h"\n',
            "web/http_client.cpp": '#include "web/context.h"\n\n#include "config/settings.h"\n',
            "common/log.cpp": '#include "handlers/health.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertIn('src/web/http_client.cpp:3: #include "config/settings.h": web may not include config', out)
        self.assertIn('src/common/log.cpp:1: #include "handlers/health.h"', out)
        self.assertNotIn("context.h:", out)

    def test_generated_code_stands_with_the_database_client(self):
        self.assertEqual(check({}, {"velmar_types.h": '#include "db_thrift_client/wire.h"\n'})[0], 0)
        code, out = check({}, {"velmar_client.h": '#include "services/thrift_client.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn('generated/velmar_client.h:1: #include "services/thrift_client.h"', out)
        # Records of the generated code are named without a folder: below models, above the web layer.
        code, out = check({"web/router.cpp": '#include "velmar_types.h"\n'})
        self.assertIn('src/web/router.cpp:1: #include "velmar_types.h": web may not include db_thrift_client', out)

    def test_a_folder_outside_the_order_is_reported(self):
        code, out = check({"util/helpers.cpp": '#include "common/url.h"\n', "web/a.cpp": '#include "util/x.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn('src/util/helpers.cpp: folder "util" is not in the order', out)
        self.assertIn('src/web/a.cpp:1: #include "util/x.h": folder "util" is not in the order', out)


if __name__ == "__main__":
    unittest.main()
