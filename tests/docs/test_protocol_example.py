"""The worked example of docs/protocol.md (PROTOCOL_DOC) against the real
orvane (ORVANE_PROGRAM): the request's bytes in, the answer's bytes out."""

import os
import re
import subprocess
import unittest

HEX_PAIR = re.compile(r"[0-9A-Fa-f]{2}")


def example_blocks(text):
    """{"request": bytes, "answer": bytes} from the indented lines that begin
    "request:" or "answer:" and the indented lines of hex pairs after them."""
    blocks = {}
    current = None
    for line in text.splitlines():
        label = re.match(r"^ {4}(request|answer):(.*)$", line)
        if label:
            current, line = label.group(1), label.group(2)
            blocks[current] = bytearray()
        elif current is None or not line.startswith(" " * 8):
            current = None
            continue
        for token in line.split():
            if not HEX_PAIR.fullmatch(token):
                break  # the comment at the line's end
            blocks[current].append(int(token, 16))
    return {name: bytes(data) for name, data in blocks.items()}


class WorkedExampleTest(unittest.TestCase):
    def test_orvane_answers_as_documented(self):
        with open(os.environ["PROTOCOL_DOC"], encoding="utf-8") as doc:
            blocks = example_blocks(doc.read())
        self.assertEqual(set(blocks), {"request", "answer"})
        result = subprocess.run([os.environ["ORVANE_PROGRAM"]], input=blocks["request"],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.hex(" "), blocks["answer"].hex(" "))


if __name__ == "__main__":
    unittest.main()
