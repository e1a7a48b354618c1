--TEST--
Brisalo: the store key file is judged as the karvex tool judges it, the reason in phpinfo() and the log
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
$dir = sys_get_temp_dir() . '/brisalo-store-key-' . getmypid();
@mkdir($dir);
$key = "ffeeddccbbaa99887766554433221100\n";
foreach (['good' => [$key, 0600], 'others' => [$key, 0644], 'anyone' => [$key, 0666],
          'groupw' => [$key, 0620], 'two' => [$key . $key, 0600]] as $name => [$text, $mode]) {
    file_put_contents("$dir/$name.key", $text);
    chmod("$dir/$name.key", $mode);
}
@unlink("$dir/link.key");
symlink("$dir/good.key", "$dir/link.key");

foreach (['good', 'others', 'anyone', 'groupw', 'two', 'link'] as $name) {
    $log = "$dir/log";
    @unlink($log);
    $code = '$r = new ReflectionExtension("Brisalo"); ob_start(); $r->info();
             preg_match("/^Row binding.*$/m", ob_get_clean(), $m); echo $m[0];';
    $p = proc_open([...brisalo_php(), '-d', "error_log=$log", '-d',
                    "brisalo.store_key_file=$dir/$name.key", '-r', $code],
                   [1 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    proc_close($p);
    $logged = is_file($log) ? preg_replace('/^\[[^\]]*\] /m', '', trim(file_get_contents($log))) : '';
    echo str_replace($dir, 'DIR', "$name: $out\n  log: '$logged'\n");
}
?>
--EXPECT--
good: Row binding => on (store key DIR/good.key)
  log: ''
others: Row binding => unusable: store key file DIR/others.key: readable by others
  log: 'Brisalo: store key file DIR/others.key cannot be used (readable by others); Brisalo_RowMac throws'
anyone: Row binding => unusable: store key file DIR/anyone.key: readable by others
  log: 'Brisalo: store key file DIR/anyone.key cannot be used (readable by others); Brisalo_RowMac throws'
groupw: Row binding => unusable: store key file DIR/groupw.key: writable by anyone but its owner
  log: 'Brisalo: store key file DIR/groupw.key cannot be used (writable by anyone but its owner); Brisalo_RowMac throws'
two: Row binding => unusable: store key file DIR/two.key: more than one key, where one is expected
  log: 'Brisalo: store key file DIR/two.key cannot be used (more than one key, where one is expected); Brisalo_RowMac throws'
link: Row binding => unusable: store key file DIR/link.key: a symbolic link
  log: 'Brisalo: store key file DIR/link.key cannot be used (a symbolic link); Brisalo_RowMac throws'
