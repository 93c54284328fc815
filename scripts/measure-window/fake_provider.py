#!/usr/bin/env python3
"""A provider speaking Anthropic's stream for scripts/measure-window.sh.

Listens on 127.0.0.1 (a free port, written to PORT_FILE) and appends one line per request to
LOG_FILE and standard output: "request <first byte, epoch seconds> <messages> <last message's
start>", and "end" (its last byte went) or "gone" (the client left) with the same fields. A message that starts with "Tell me more"
is answered with TOKENS pieces of 4 characters at RATE a second, as a model writes; one that
starts with "Could you sum" with 3,000 characters at once; any other with "Noted.", as the
benchmarks' provider answers. The reply text is the benchmarks' markdownReply.
"""
import json
import os
import socket
import sys
import threading
import time

PORT_FILE, LOG_FILE = sys.argv[1], sys.argv[2]
TOKENS = int(sys.argv[3]) if len(sys.argv) > 3 else 6000
RATE = int(sys.argv[4]) if len(sys.argv) > 4 else 200
log_lock = threading.Lock()


def note(line):
    with log_lock, open(LOG_FILE, 'a') as f:
        f.write(line + '\n')
        sys.stdout.write(line + '\n')
        sys.stdout.flush()


def markdown_reply(length):
    out = ''
    section = 1
    while len(out) < length:
        n = str(section)
        out += ('## Section ' + n + '\n\nThis part explains **step ' + n + '** with `inline code`, '
                '_emphasis_ and a [reference](https://example.com/' + n + '). It is long enough '
                'to wrap over a couple of lines in a chat window, as model replies usually are.\n\n')
        out += ('- first point of ' + n + '\n- second point with `code`\n  - nested detail\n'
                '- [x] a finished task\n\n')
        out += ('```python\ndef step_' + n + '(items):\n    # keep the even ones\n'
                '    result = [x for x in items if x % 2 == 0]\n'
                '    return sorted(result)  # "sorted"\n```\n\n')
        out += '| Name | Value |\n|------|------:|\n| alpha | ' + n + ' |\n| beta | ' + n + '.5 |\n\n'
        out += '> A note about ' + n + ' that the reader should keep in mind.\n\n'
        out += ('```js\nconst total' + n + ' = values.reduce((a, b) => a + b, 0); // sum\n'
                'console.log(`total: ${total' + n + '}`);\n```\n\n')
        section += 1
    return out[:length]


def event(obj):
    return b'data: ' + json.dumps(obj, separators=(',', ':')).encode() + b'\n\n'


def pieces(text, size):
    return [event({'type': 'content_block_delta', 'index': 0,
                   'delta': {'type': 'text_delta', 'text': text[i:i + size]}})
            for i in range(0, len(text), size)]


HEAD = event({'type': 'message_start', 'message': {'usage': {'input_tokens': 900}}})


def tail(text):
    return (event({'type': 'message_delta', 'usage': {'output_tokens': len(text) // 4}})
            + event({'type': 'message_stop'}))


def text_of(content):
    if isinstance(content, str):
        return content
    return '\n'.join(b.get('text', '') for b in content if b.get('type') == 'text')


def serve(conn):
    with conn:
        request = b''
        first = None
        end = -1
        while end < 0 or len(request) < end:
            chunk = conn.recv(65536)
            if not chunk:
                return
            if first is None:
                first = time.time()
            request += chunk
            head_end = request.find(b'\r\n\r\n')
            if end < 0 and head_end >= 0:
                length = 0
                for line in request[:head_end].split(b'\r\n')[1:]:
                    name, _, value = line.partition(b':')
                    if name.strip().lower() == b'content-length':
                        length = int(value.strip())
                end = head_end + 4 + length
        body = request[request.find(b'\r\n\r\n') + 4:]
        try:
            messages = json.loads(body or b'{}').get('messages', [])
        except ValueError:
            messages = []
        last = text_of(messages[-1].get('content', '')) if messages else ''
        said = '%d %s' % (len(messages), ' '.join(last.split())[:60])
        note('request %.6f %s' % (first, said))
        streaming = last.startswith('Tell me more')
        if streaming:
            text = markdown_reply(TOKENS * 4)
        elif last.startswith('Could you sum'):
            text = markdown_reply(3000)
        else:
            text = 'Noted.'
        parts = pieces(text, 4 if streaming else 64)
        length = len(HEAD) + len(tail(text)) + sum(len(p) for p in parts)
        header = ('HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n'
                  'Content-Length: %d\r\n\r\n' % length).encode()
        try:
            if not streaming:
                conn.sendall(header + HEAD + b''.join(parts) + tail(text))
            else:
                conn.sendall(header + HEAD)
                start = time.monotonic()
                for i, part in enumerate(parts):
                    # Each piece at its time, however late the one before went.
                    delay = start + i / RATE - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    conn.sendall(part)
                conn.sendall(tail(text))
        except OSError:
            note('gone %.6f %s' % (time.time(), said))
            return
        note('end %.6f %s' % (time.time(), said))


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(8)
    with open(PORT_FILE + '.tmp', 'w') as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(PORT_FILE + '.tmp', PORT_FILE)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
