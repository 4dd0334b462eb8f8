"""A workbook of numbers and texts and formulas over it, each with the value it
must evaluate to, worked out by hand from the data below.

Sheet1: A1:A5 1..5, B1:B5 10..50, C1:C4 texts, D1:D5 2.5 -1.5 0 100 0.25,
E1 TRUE, E2 FALSE. Sheet2: A1:A3 7 8 9, B1 "x". Sheet3: A1:A3 100 200 300.
Names: Sales = Sheet1!$B$1:$B$5, Rate = Sheet1!$D$5, Third = Sheet3!$A$1:$A$3.
The formulas go to Sheet1, column H from row FIRST_ROW on."""

DATA = '''\
sheet 1
number A1 1
number A2 2
number A3 3
number A4 4
number A5 5
number B1 10
number B2 20
number B3 30
number B4 40
number B5 50
text C1 apple
text C2 Banana
text C3 cherry
text C4 say "hi"
number D1 2.5
number D2 -1.5
number D3 0
number D4 100
number D5 0.25
set E1 TRUE
set E2 false
sheet 2
number A1 7
number A2 8
number A3 9
text B1 x
sheet 3
number A1 100
number A2 200
number A3 300
name Sales =Sheet1!$B$1:$B$5
name Rate =Sheet1!$D$5
name Third =Sheet3!$A$1:$A$3
sheet 1
'''

FIRST_ROW = 10
COLUMN = 'H'


class Err(str):
    """An error value, by its text."""


# (formula as written, value)
CASES = [
    # operators and their precedence
    ('=1+2*3', 7), ('=(1+2)*3', 9), ('=2^3^2', 64), ('=-2^2', 4), ('=10-4-3', 3),
    ('=100/10/5', 2), ('=7/2', 3.5), ('=2*3+4*5', 26), ('=1+2-3*4/6', 1), ('=3-(-2)', 5),
    ('=2^-1', 0.5), ('=1/0', Err('#DIV/0!')), ('=A1+B1*D1', 26), ('=(A2+B2)/(A1+A1)', 11),
    ('=1+1=2', True), ('=2*(3+4)^2', 98), ('=((((5))))', 5),
    # unary signs and percent
    ('=50%', 0.5), ('=A1%', 0.01), ('=200%%', 0.02), ('=--A3', 3), ('=-A2*-B2', 40),
    ('=+A4', 4), ('=-(A1+A2)', -3), ('=10%*B1', 1),
    # comparisons
    ('=1<2', True), ('=2<=2', True), ('=3>4', False), ('=5>=6', False), ('=A1=1', True),
    ('=A1<>A2', True), ('="a"="A"', True), ('="apple"<"banana"', True), ('=C1<C2', True),
    ('=2&3="23"', True), ('=1=1=TRUE', True),
    # concatenation and strings
    ('="a"&"b"', 'ab'), ('=C1&" pie"', 'apple pie'), ('=A1&B1', '110'), ('=1+2&3', '33'),
    ('="x"&TRUE', 'xTRUE'), ('=C4&"!"', 'say "hi"!'), ('="He said ""no"""', 'He said "no"'),
    ('=""""', '"'), ('=LEN("a""b")', 3), ('="tab"&"le"', 'table'),
    # references: relative, absolute, mixed, areas, whole columns and rows
    ('=A1', 1), ('=$A$2', 2), ('=A$3', 3), ('=$A4', 4), ('=a5', 5), ('=SUM(A1:A5)', 15),
    ('=SUM($A$1:$B$5)', 165), ('=SUM(A1:B2)', 33), ('=SUM($A1:B$2)', 33), ('=SUM(A:A)', 15),
    ('=SUM(A:B)', 165), ('=SUM($B:$B)', 150), ('=SUM(1:1)', 13.5), ('=SUM(2:3)', 53.5),
    # 3-D references
    ('=Sheet2!A1', 7), ('=SUM(Sheet2!A1:A3)', 24), ('=Sheet2!$A$2*2', 16), ("='Sheet2'!A3", 9),
    ('=Sheet3!A1+Sheet2!A1', 107), ('=AVERAGE(Sheet3!A1:A3)', 200), ('=COUNT(Sheet2!A:A)', 3),
    ('=Sheet2!B1&C1', 'xapple'), ('=SUM(Sheet2:Sheet3!A1)', 107), ('=sheet3!a2', 200),
    # functions with a fixed number of arguments
    ('=ROUND(2.567,2)', 2.57), ('=ABS(-5)', 5), ('=INT(-2.5)', -3), ('=MOD(10,3)', 1),
    ('=SQRT(16)', 4), ('=POWER(2,10)', 1024), ('=PI()', 3.141592653589793), ('=LEN(C2)', 6),
    ('=UPPER(C1)', 'APPLE'), ('=MID("abcdef",2,3)', 'bcd'), ('=REPT("ab",3)', 'ababab'),
    ('=NOT(E1)', False), ('=ISNUMBER(A1)', True), ('=ISTEXT(A1)', False), ('=EXACT("a","A")', False),
    ('=DATE(2020,1,1)', 43831), ('=TRUE()', True), ('=ROWS(A1:B5)', 5), ('=COLUMNS(A1:C1)', 3),
    # functions with a variable number of arguments, nested
    ('=SUM(1,2,3)', 6), ('=MAX(A1:A5,B1)', 10), ('=MIN(D1:D5)', -1.5), ('=AVERAGE(A1:A5)', 3),
    ('=COUNT(A1:E5)', 15), ('=COUNTA(C1:C4)', 4), ('=ROUND(SUM(D1:D5)/3,4)', 33.75),
    ('=LEFT(C1)', 'a'), ('=LEFT(C1,3)', 'app'), ('=RIGHT("hello",2)', 'lo'),
    ('=CONCATENATE("a","b","c")', 'abc'), ('=AND(TRUE,1>0,A1=1)', True), ('=OR(FALSE,A1>5)', False),
    ('=PRODUCT(A1:A4)', 24), ('=MAX(SUM(A1:A2),PRODUCT(A2:A3),ABS(-7))', 7),
    ('=SUM(A1:A2,Sheet2!A1,5)', 15), ('=VLOOKUP(3,A1:B5,2,FALSE)', 30), ('=INDEX(B1:B5,4)', 40),
    ('=MATCH(30,B1:B5,0)', 3), ('=SUMIF(A1:A5,">2",B1:B5)', 120), ('=COUNTIF(A1:A5,">=3")', 3),
    ('=SUMPRODUCT(A1:A3,B1:B3)', 140), ('=ROUND(AVERAGE(MAX(A1:A5),MIN(B1:B5)),0)', 8),
    # IF and CHOOSE
    ('=IF(A1>0,"pos","neg")', 'pos'), ('=IF(A1<0,"pos","neg")', 'neg'), ('=IF(A1>0,1)', 1),
    ('=IF(A1<0,1)', False), ('=IF(A2=2,IF(A3=3,"both","one"),"none")', 'both'),
    ('=CHOOSE(2,"a","b","c")', 'b'), ('=CHOOSE(A3,B1,B2,B3)', 30), ('=SUM(CHOOSE(1,A1:A5,B1:B5))', 15),
    ('=IF(A1=1,B1,B2)+1', 11), ('=CHOOSE(IF(E1,1,2),"yes","no")', 'yes'),
    # missing arguments
    ('=IF(A1=1,,5)', 0), ('=CONCATENATE("a",,"b")', 'ab'),
    # booleans
    ('=TRUE', True), ('=FALSE', False), ('=TRUE+1', 2), ('=NOT(FALSE)*5', 5),
    # error constants
    ('=#N/A', Err('#N/A')), ('=#DIV/0!', Err('#DIV/0!')), ('=ISERROR(#VALUE!)', True),
    ('=ISNA(#N/A)', True), ('=IF(ISERROR(1/0),"err","ok")', 'err'), ('=#REF!', Err('#REF!')),
    ('=#NUM!', Err('#NUM!')), ('=#NAME?', Err('#NAME?')), ('=#NULL!', Err('#NULL!')),
    # defined names
    ('=SUM(Sales)', 150), ('=Rate*100', 25), ('=AVERAGE(Third)', 200), ('=MAX(Sales)-MIN(Sales)', 40),
    ('=Rate', 0.25), ('=sales', Err('#VALUE!')),
    # numbers
    ('=70000+1', 70001), ('=1.5e3', 1500), ('=0.1+0.2', 0.30000000000000004), ('=65535+1', 65536),
    ('=1E-3*1000', 1), ('=123456789012', 123456789012), ('=0.5', 0.5),
    # spaces between tokens
    ('= 1 + 2', 3), ('=SUM( A1:A2 )', 3), ('=IF( TRUE, 1, 2)', 1), ('=( A1 )*2', 2),
]


def address(i):
    return '%s%d' % (COLUMN, FIRST_ROW + i)


def script():
    lines = [DATA]
    for i, (formula, _) in enumerate(CASES):
        lines.append('formula %s %s\n' % (address(i), formula))
    return ''.join(lines)


def expected(value):
    """The value as kind:value."""
    if isinstance(value, Err):
        return 'error:' + value
    if isinstance(value, bool):
        return 'boolean:' + ('TRUE' if value else 'FALSE')
    if isinstance(value, (int, float)):
        return 'number:%r' % float(value)
    return 'text:' + value.replace('\\', '\\\\').replace('\t', '\\t')
