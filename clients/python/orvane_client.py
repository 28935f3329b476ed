"""The host's side of orvane's frame protocol, standard library only.

Start the filter as a child process, write RGBA pictures to its standard
input, read masks from its standard output::

    with FrameClient() as orvane:
        orvane.send(width, height, rgba)
        mask = orvane.receive()

orvane reads the next picture only after its answer to the previous one has
left, so a host that writes several pictures before it reads their masks must
read while it writes, or both processes wait on each other for ever. With
``send_ahead=N`` a writer thread does the writing: ``send`` queues the picture
and returns at once, and the caller may stay N pictures ahead of its
``receive`` calls.

Copy this file into a host as it is.
"""

import queue
import struct
import subprocess
import threading
from typing import NamedTuple, Optional

_HEADER = struct.Struct("<II")  # width, height: unsigned 32-bit, little-endian
_CLOSE = None  # the writer thread's signal to close the filter's input


class Mask(NamedTuple):
    """One answer: width x height bytes, rows from the top down, 0 for
    background to 255 for person. 0 x 0 and no bytes is the empty answer: the
    filter could not make a mask for that picture."""

    width: int
    height: int
    data: bytes


class FrameClient:
    """A running orvane and the conversation with it."""

    def __init__(self, program="orvane", accurate=False, send_ahead=0,
                 own_process_group=False):
        """Starts ``program`` (a path, or a name looked up in PATH); with
        ``accurate`` masks come at the picture's own size. Raises OSError when
        it cannot start."""
        args = [program] + (["--accurate"] if accurate else [])
        self._process = subprocess.Popen(
            args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            start_new_session=own_process_group)
        self._failed = False
        self._closed = False
        self._queue = None
        self._writer = None
        if send_ahead > 0:
            self._queue = queue.Queue(maxsize=send_ahead)
            self._writer = threading.Thread(target=self._write_queue, daemon=True)
            self._writer.start()

    @property
    def pid(self):
        return self._process.pid

    def send(self, width, height, rgba):
        """Sends one picture of width x height RGBA pixels, rows of width * 4
        bytes; valid sides are 1 to 4096, and the filter ends with status 2 on
        others. False when the filter has gone."""
        if len(rgba) != width * height * 4:
            raise ValueError(f"a {width} x {height} picture has {width * height * 4} bytes,"
                             f" not {len(rgba)}")
        if self._failed or self._closed:
            return False
        if self._queue is None:
            return self._write(width, height, rgba)
        self._queue.put((width, height, bytes(rgba)))
        return not self._failed

    def receive(self) -> Optional[Mask]:
        """The next answer, or None when the filter's output ended first."""
        stdout = self._process.stdout
        if stdout.closed:
            return None
        header = stdout.read(_HEADER.size)
        if len(header) < _HEADER.size:
            return None
        width, height = _HEADER.unpack(header)
        data = stdout.read(width * height)
        if len(data) < width * height:
            return None
        return Mask(width, height, data)

    def close_input(self):
        """No more pictures: the filter answers those already sent (the
        writer thread sends its queue first), then ends. Returns at once."""
        if self._closed:
            return
        self._closed = True
        if self._queue is None:
            self._close_stdin()
        else:
            self._queue.put(_CLOSE)

    def wait(self):
        """Ends the conversation: drops answers not yet received, closes the
        input and reaps the filter. Its exit status: 0 at the end of its input,
        2 after a size it rejected, negative when a signal ended it."""
        # Closing the answers first means the filter can never block on a full
        # answer pipe while the writer is still sending it pictures.
        self._process.stdout.close()
        self.close_input()
        if self._writer is not None:
            self._writer.join()
        return self._process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.wait()

    def _write(self, width, height, rgba):
        try:
            self._process.stdin.write(_HEADER.pack(width, height))
            self._process.stdin.write(rgba)
            self._process.stdin.flush()
            return True
        except (BrokenPipeError, ValueError):
            self._failed = True
            return False

    def _close_stdin(self):
        try:
            self._process.stdin.close()
        except BrokenPipeError:
            pass

    def _write_queue(self):
        """The writer thread: sends the queued pictures in order until
        close_input, then closes the filter's input. After a failed write it
        drops what comes."""
        while (item := self._queue.get()) is not _CLOSE:
            if not self._failed:
                self._write(*item)
        self._close_stdin()
