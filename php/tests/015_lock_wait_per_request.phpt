--TEST--
Brisalo: after one lock wait runs out, the rest of the request does not wait again, and says so once
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
const NAME = 'karvex-{D59BEA15-0EC6-4d62-96A8-FBC257EDE229}.lock';
const TIMEOUT = 0.5;

$dir = sys_get_temp_dir() . '/brisalo-lock-wait-' . getmypid();
@mkdir($dir, 0755);
touch("$dir/" . NAME);
chmod("$dir/" . NAME, 0644);
// Another process holds a shared lock on the file, as any account may.
$holder = proc_open([PHP_BINARY, '-n', '-r',
    '$f = fopen($argv[1], "r"); flock($f, LOCK_SH); echo "held\n"; fgets(STDIN);', "$dir/" . NAME],
    [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $hold);
fgets($hold[1]);

// Three token calls in one request: one wait of TIMEOUT, not three.
$code = '$t0 = hrtime(true);
    for ($i = 0; $i < 3; $i++) { $rc[] = Brisalo_SeedEnv(2, "SN0001", "' . SEED_HEX . '", $t); }
    echo implode(",", $rc), " ", (hrtime(true) - $t0) / 1e9 < 2 * ' . TIMEOUT . ' ? "one wait" : "waited again";';
$p = proc_open([...brisalo_php(), '-d', "brisalo.lock_dir=$dir", '-d', 'brisalo.lock_timeout=' . TIMEOUT,
                '-d', "error_log=$dir.log", '-r', $code], [1 => ['pipe', 'w']], $pipes);
echo stream_get_contents($pipes[1]), "\n";
proc_close($p);
echo 'logged ', preg_match_all('/still held after/', (string)@file_get_contents("$dir.log")), " time(s)\n";

fclose($hold[0]);
proc_close($holder);
@unlink("$dir.log");
unlink("$dir/" . NAME);
rmdir($dir);
?>
--EXPECT--
0,0,0 one wait
logged 1 time(s)
