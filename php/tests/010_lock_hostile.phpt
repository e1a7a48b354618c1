--TEST--
Brisalo: a lock file planted by another account never hangs a call and never silently turns the lock off
--EXTENSIONS--
Brisalo
posix
--SKIPIF--
<?php if (posix_geteuid() !== 0) die('skip needs root to plant a file owned by another user'); ?>
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
const NAME = 'karvex-{D59BEA15-0EC6-4d62-96A8-FBC257EDE229}.lock';

// Runs one PHP process that enrols a token under the given lock directory;
// returns what it printed and what it logged, or "hung" after 20 s.
function call_with_lock_dir(string $dir, string $timeout = '10'): string {
    $log = "$dir.log";
    @unlink($log);
    $code = 'echo Brisalo_SeedEnv(2, "SN0001", "' . SEED_HEX . '", $t), " ", strlen($t);';
    $p = proc_open([...brisalo_php(),
                    '-d', "brisalo.lock_dir=$dir", '-d', "brisalo.lock_timeout=$timeout",
                    '-d', "error_log=$log", '-r', $code], [1 => ['pipe', 'w']], $pipes);
    $r = [$pipes[1]]; $w = $e = null;
    if (stream_select($r, $w, $e, 20) === 0) {
        proc_terminate($p, 9);
        return 'hung';
    }
    $out = stream_get_contents($pipes[1]);
    proc_close($p);
    $logged = is_file($log) ? file_get_contents($log) : '';
    preg_match('/(refused \([^)]*\)|still held after [0-9.]+ s)/', $logged, $m);
    return "$out, " . ($m[1] ?? 'nothing logged');
}

function fresh_dir(string $name): string {
    $dir = sys_get_temp_dir() . "/brisalo-lock-$name-" . getmypid();
    @mkdir($dir);
    @unlink("$dir/" . NAME);
    return $dir;
}

$cases = [
    'FIFO' => fn($path) => posix_mkfifo($path, 0644),
    'symbolic link' => function ($path) { touch("$path.real"); symlink("$path.real", $path); },
    'owned by another user' => function ($path) { touch($path); chmod($path, 0644); chown($path, 'nobody'); },
    'writable by others' => function ($path) { touch($path); chmod($path, 0666); },
    'mode 000, owned by root' => function ($path) { touch($path); chmod($path, 0); },
    'created by the module' => function ($path) {},
];
foreach ($cases as $name => $plant) {
    $dir = fresh_dir(preg_replace('/\W+/', '-', $name));
    $plant("$dir/" . NAME);
    echo str_pad($name, 24), call_with_lock_dir($dir), "\n";
}

// A holder that never lets go: the call waits its limit, then goes on.
$dir = fresh_dir('held');
$path = "$dir/" . NAME;
touch($path);
$holder = proc_open([PHP_BINARY, '-n', '-r', '$f = fopen($argv[1], "r"); flock($f, LOCK_EX); echo "held\n"; fgets(STDIN);', $path],
                    [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $hp);
fgets($hp[1]);
echo str_pad('held forever', 24), call_with_lock_dir($dir, '0.3'), "\n";
fwrite($hp[0], "go\n");
proc_close($holder);
?>
--EXPECT--
FIFO                    0 256, refused (not a regular file)
symbolic link           0 256, refused (it is a symbolic link)
owned by another user   0 256, refused (owned by another user)
writable by others      0 256, refused (writable by group or others)
mode 000, owned by root 0 256, nothing logged
created by the module   0 256, nothing logged
held forever            0 256, still held after 0.3 s
