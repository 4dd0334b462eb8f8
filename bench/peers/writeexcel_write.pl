#!/usr/bin/perl
# writeexcel_write.pl IN OUT: every line of IN (UTF-8, fields separated by "|")
# as one row of text cells, written by Spreadsheet::WriteExcel to OUT (.xls).
use strict;
use warnings;
use Spreadsheet::WriteExcel;

my ($in, $out) = @ARGV;
my $book = Spreadsheet::WriteExcel->new($out) or die "$out: $!";
my $sheet = $book->add_worksheet('Sheet1');
open(my $fh, '<:encoding(UTF-8)', $in) or die "$in: $!";
my $r = 0;
while (my $line = <$fh>) {
  chomp $line;
  my $c = 0;
  for my $field (split /\|/, $line, -1) {
    $sheet->write_string($r, $c, $field) if length $field;
    ++$c;
  }
  ++$r;
}
close $fh;
$book->close() or die "$out: $!";
