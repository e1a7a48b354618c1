<?php

declare(strict_types=1);

// A small FastCGI client (responder role) for the FPM suite: it sends a
// whole burst of requests before it reads any answer, so that php-fpm's
// workers really run them at once.

/** @param array<string, string> $params */
function fcgi_request(array $params): string
{
    $length = static fn (int $n): string => $n < 128 ? chr($n) : pack('N', $n | 0x80000000);
    $pairs = '';
    foreach ($params as $name => $value) {
        $pairs .= $length(strlen($name)) . $length(strlen($value)) . $name . $value;
    }
    $record = static fn (int $type, string $content): string =>
        pack('CCnnCC', 1, $type, 1, strlen($content), 0, 0) . $content;
    return $record(1, pack('nC', 1, 0) . str_repeat("\0", 5))  // BEGIN_REQUEST, responder
        . $record(4, $pairs) . $record(4, '')                     // PARAMS
        . $record(5, '');                                         // STDIN: empty
}

/** @return array{status: int, body: string} */
function fcgi_response($socket): array
{
    $out = '';
    while (true) {
        $header = fread_exactly($socket, 8);
        if ($header === null) {
            return ['status' => 0, 'body' => 'connection closed before the end of the request'];
        }
        $h = unpack('Cversion/Ctype/nid/nlength/Cpadding/Creserved', $header);
        $content = fread_exactly($socket, $h['length'] + $h['padding']) ?? '';
        if ($h['type'] === 6) {
            $out .= substr($content, 0, $h['length']);
        } elseif ($h['type'] === 3) {
            break;
        }
    }
    [$head, $body] = array_pad(explode("\r\n\r\n", $out, 2), 2, '');
    $status = preg_match('/^Status: (\d+)/mi', $head, $m) ? (int)$m[1] : 200;
    return ['status' => $status, 'body' => $body];
}

function fread_exactly($socket, int $n): ?string
{
    $data = '';
    while (strlen($data) < $n) {
        $chunk = fread($socket, $n - strlen($data));
        if ($chunk === false || $chunk === '') {
            if (feof($socket) || stream_get_meta_data($socket)['timed_out']) {
                return $n === 0 ? '' : null;
            }
            continue;
        }
        $data .= $chunk;
    }
    return $data;
}

/**
 * Sends every request, then reads every answer.
 *
 * @param list<array<string, string>> $requests FastCGI parameters
 * @return list<array{status: int, body: string}>
 */
function fcgi_burst(int $port, array $requests): array
{
    $sockets = [];
    foreach ($requests as $params) {
        $s = stream_socket_client("tcp://127.0.0.1:$port", $errno, $error, 10);
        if ($s === false) {
            throw new RuntimeException("cannot connect to php-fpm on port $port: $error");
        }
        stream_set_timeout($s, 60);
        $sockets[] = $s;
    }
    foreach ($sockets as $i => $s) {
        fwrite($s, fcgi_request($requests[$i]));
    }
    $answers = [];
    foreach ($sockets as $s) {
        $answers[] = fcgi_response($s);
        fclose($s);
    }
    return $answers;
}
