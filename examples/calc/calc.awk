# A calculator: every input line is an expression, compiled and evaluated
# while the utility runs, by execute. Variables set by one line are seen by
# the next. With its third argument true, execute reports an error in the
# text and returns an empty value instead of ending the run.
#   orvek -f calc.awk exprs.txt

{
  result = execute($0, 1, 1);
  if (e_type(result) == 0)
    print "   ", $0, "=> (error)";
  else
    print "   ", $0, "=>", result;
}
END { print "x is", x, "and y is", y; }
